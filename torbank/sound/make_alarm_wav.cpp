// Writes the low-battery alarm that torbank plays with aplay: three falling two-tone beeps,
// 16-bit mono PCM at 16 kHz, as a WAV file at the path given.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t rate = 16000;

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// One tone with short fades, so it starts and stops without a click.
void tone(std::vector<int16_t>& samples, double hz, double seconds) {
    const auto n = static_cast<size_t>(seconds * rate);
    const double fade = 0.01 * rate;
    for (size_t i = 0; i < n; ++i) {
        const double edge = std::fmin(1.0, std::fmin(static_cast<double>(i), static_cast<double>(n - i)) / fade);
        samples.push_back(
            static_cast<int16_t>(12000.0 * edge * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_alarm_wav OUTPUT.wav\n");
        return 2;
    }
    std::vector<int16_t> samples;
    for (int beep = 0; beep < 3; ++beep) {
        tone(samples, 880, 0.18);
        tone(samples, 660, 0.18);
        tone(samples, 0, 0.14);
    }
    const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> wav;
    for (char c : {'R', 'I', 'F', 'F'}) wav.push_back(static_cast<uint8_t>(c));
    put32(wav, 36 + data_bytes);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) wav.push_back(static_cast<uint8_t>(c));
    put32(wav, 16);
    put16(wav, 1); // PCM
    put16(wav, 1); // mono
    put32(wav, rate);
    put32(wav, rate * 2);
    put16(wav, 2);
    put16(wav, 16);
    for (char c : {'d', 'a', 't', 'a'}) wav.push_back(static_cast<uint8_t>(c));
    put32(wav, data_bytes);
    for (int16_t s : samples) put16(wav, static_cast<uint16_t>(s));
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(wav.data(), 1, wav.size(), out) != wav.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
