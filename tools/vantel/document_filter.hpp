#pragma once
// `vantel echo --filter`: a document passes when a field compares as asked with a value, as in
// "battery_state.voltage < 11.5", "mode == 2" or "name != \"left\"". Numbers of any BSON type
// compare as numbers, strings as strings, true and false with booleans. A document without the
// field never passes; one whose field has another type passes only "!=".

#include <bson/bson.h>

#include <string>

namespace vantel_tool {

class document_filter {
public:
    // Throws usage_error, saying what is wrong, for text that is no filter.
    explicit document_filter(const std::string& text);
    bool passes(const bson_t* document) const;

private:
    enum class kind { number, text, boolean };
    bool compare(int order) const; // order: <0, 0, >0 of the field against the value

    std::string _path, _operator;
    kind _kind = kind::number;
    double _number = 0;
    std::string _text;
    bool _boolean = false;
};

} // namespace vantel_tool
