/*
 * Parses JSON text into a BSON document in two passes. syntax_check walks the text by recursive
 * descent with one cursor, _at, that only moves forward, and gives up at the first fault. libbson
 * gets the text only after that check has passed, so syntax errors carry the checker's wording and
 * position, and libbson's own message is left for well-formed JSON it refuses. When value, object,
 * array, string, number or word returns false, _fault is already set and callers just pass the
 * false up.
 */
#include "json_document.hpp"

#include <cctype>
#include <cstdio>

namespace vantel_json {

namespace {

// Nesting beyond this is refused before it can exhaust the stack.
constexpr int deepest = 200;

// A syntax check of JSON text that stops at the first fault and says what it expected.
class syntax_check {
public:
    explicit syntax_check(const std::string& text) : _text(text) {}

    // Empty when the text is one JSON object or array and nothing else.
    std::string fault() {
        skip_space();
        // Blank text goes past this test and is refused by value(), as a value expected at the end
        // of the text.
        if (!at_end() && peek() != '{' && peek() != '[') return expected("a document ('{' or '[')");
        if (!value(0)) return _fault;
        skip_space();
        if (!at_end()) return expected("the end of the text after the document");
        return "";
    }

private:
    bool at_end() const { return _at >= _text.size(); }
    char peek() const { return _text[_at]; }
    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++_at;
    }

    // Counts from the start of the text, work that is done only once a fault is reported. Lines
    // and columns start at 1 and columns count bytes; a newline puts the next character at column
    // 1 of the next line.
    std::string where() const {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < _at && i < _text.size(); ++i) {
            if (_text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column);
    }

    std::string found() const {
        if (at_end()) return "the end of the text";
        const unsigned char c = static_cast<unsigned char>(peek());
        if (c < 0x20) {
            char code[16];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            return std::string("a control character (") + code + ")";
        }
        return std::string("'") + peek() + "'";
    }

    std::string expected(const std::string& what) const {
        return "expected " + what + " at " + where() + ", found " + found();
    }

    // Reads the position at once, so the cursor must still be on the offending character when this
    // is called. Returning false lets callers report and leave in one statement.
    bool fail(const std::string& what) {
        _fault = expected(what);
        return false;
    }

    bool take(char c) {
        if (at_end() || peek() != c) return false;
        ++_at;
        return true;
    }

    bool value(int depth) {
        skip_space();
        if (at_end()) return fail("a value");
        // depth is the number of objects and arrays around the value, 0 for the document itself. A
        // value inside 200 of them passes; one inside 201 is refused before its own members are
        // looked at.
        if (depth > deepest) return fail("at most " + std::to_string(deepest) + " nested objects and arrays");
        switch (peek()) {
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': return string();
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
            return fail("a value (an object, array, string, number, true, false or null)");
        }
    }

    bool object(int depth) {
        ++_at;
        skip_space();
        if (take('}')) return true;
        for (;;) {
            skip_space();
            if (at_end() || peek() != '"') return fail("a key in double quotes");
            if (!string()) return false;
            skip_space();
            if (!take(':')) return fail("':' after a key");
            if (!value(depth + 1)) return false;
            skip_space();
            if (take('}')) return true;
            // After a comma the loop demands another key, so {"a":1,} is refused at the closing
            // brace.
            if (!take(',')) return fail("',' or '}' after a value in an object");
        }
    }

    bool array(int depth) {
        ++_at;
        skip_space();
        if (take(']')) return true;
        for (;;) {
            if (!value(depth + 1)) return false;
            skip_space();
            if (take(']')) return true;
            // As in object(), a comma must be followed by another value: [1,] fails in value() at
            // the bracket.
            if (!take(',')) return fail("',' or ']' after a value in an array");
        }
    }

    bool string() {
        ++_at;
        while (!at_end()) {
            // Unsigned, because the bytes of non-ASCII UTF-8 characters could be negative as plain
            // char and would then be taken for control characters below.
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++_at;
                return true;
            }
            if (c < 0x20) return fail("a closing '\"' or a character that may stand in a string (\\n, \\t, \\u0001)");
            ++_at;
            if (c != '\\') continue;
            if (at_end()) break;
            const char e = peek();
            if (e == 'u') {
                ++_at;
                for (int i = 0; i < 4; ++i, ++_at)
                    if (at_end() || !std::isxdigit(static_cast<unsigned char>(peek())))
                        return fail("four hexadecimal digits after \\u");
            } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
                ++_at;
            } else {
                return fail("an escape (\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX) after '\\'");
            }
        }
        return fail("a closing '\"'");
    }

    bool digits() {
        if (at_end() || peek() < '0' || peek() > '9') return false;
        while (!at_end() && peek() >= '0' && peek() <= '9') ++_at;
        return true;
    }

    bool number() {
        take('-');
        // A leading 0 must be the whole integer part: 0.5 and 0e1 go on below, 01 is refused at
        // the 1.
        if (take('0')) {
            if (!at_end() && peek() >= '0' && peek() <= '9')
                return fail("'.', 'e' or the number's end after a leading 0");
        } else if (!digits()) {
            return fail("a digit");
        }
        if (take('.') && !digits()) return fail("a digit after '.'");
        if (take('e') || take('E')) {
            // At most one sign is taken. Once a + is consumed no - is tried, so 1e+-3 fails at the
            // minus.
            if (!take('+')) take('-');
            if (!digits()) return fail("a digit in the exponent");
        }
        return true;
    }

    // Consumes matching letters one by one, so trux is reported at the x. What follows the word is
    // left to the callers: in [truex] the array finds an x where it wants a comma or a bracket.
    bool word(const std::string& w) {
        for (char c : w) {
            if (!take(c)) return fail("'" + w + "'");
        }
        return true;
    }

    // A reference, so the text has to outlive the checker, as it does in parse_document.
    const std::string& _text;
    size_t _at = 0;
    std::string _fault;
};

} // namespace

// error is written on failure only and then dereferenced unchecked, so it must point to a string;
// on success it keeps its old content.
bson_t* parse_document(const std::string& text, std::string* error) {
    const std::string fault = syntax_check(text).fault();
    if (!fault.empty()) {
        *error = fault;
        return nullptr;
    }
    bson_error_t failure;
    bson_t* doc =
        bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()), static_cast<ssize_t>(text.size()), &failure);
    // Well-formed JSON that is still refused: an extended JSON key such as "$numberDouble" with a wrong value.
    if (doc == nullptr) *error = std::string("the JSON is well formed but is no document: ") + failure.message;
    return doc;
}

} // namespace vantel_json
