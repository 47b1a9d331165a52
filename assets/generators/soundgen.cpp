// Writes the room client's notification sounds into the given folder as RIFF WAVE files (16-bit
// mono PCM): newuser.wav, a soft rising two-note chime for a member who entered the room.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Render turns seconds into sample positions with this rate and WriteWav puts it in the header; if
// the two differed, pitch and length would change on playback.
constexpr uint32_t kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

struct Note {
    double start_s, length_s, hz, level;
};

// Each note: a short attack, an exponential fade, and a quiet octave for a bell-like colour.
std::vector<int16_t> Render(const std::vector<Note>& notes, double total_s) {
    std::vector<double> mix(static_cast<size_t>(total_s * kRate), 0.0);
    for (const Note& n : notes) {
        const size_t first = static_cast<size_t>(n.start_s * kRate);
        const size_t count = static_cast<size_t>(n.length_s * kRate);
        // The second bound drops whatever part of a note runs past total_s, so a long note can't
        // write beyond the buffer.
        for (size_t i = 0; i < count && first + i < mix.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            // Rises from 0 to 1 over 6 ms, about 132 samples, so the note doesn't start abruptly.
            const double attack = std::min(1.0, t / 0.006);
            const double fade = std::exp(-t * 7.0);
            const double wave = std::sin(2 * kPi * n.hz * t) + 0.25 * std::sin(4 * kPi * n.hz * t);
            // Adds rather than assigns, because notes may overlap: the chime's two sound together
            // from 0.14 s to 0.45 s.
            mix[first + i] += n.level * attack * fade * wave;
        }
    }
    std::vector<int16_t> out(mix.size());
    for (size_t i = 0; i < mix.size(); ++i) {
        // Clamps the sum first, since loud overlapping notes could leave the int16_t range; full
        // scale then becomes 26214.
        double v = std::max(-1.0, std::min(1.0, mix[i]));
        out[i] = static_cast<int16_t>(std::lround(v * 32767 * 0.8));
    }
    return out;
}

void Put16(std::vector<uint8_t>& b, uint16_t v) {
    // Low byte first, as RIFF requires, whatever the host's byte order.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutTag(std::vector<uint8_t>& b, const char* tag) {
    // Copies exactly four characters without the terminator, so a shorter tag would be read past
    // its end.
    b.insert(b.end(), tag, tag + 4);
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
    const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> b;
    PutTag(b, "RIFF");
    // Counts what follows this field: 4 for WAVE, 24 for the format chunk, 8 for the data chunk's
    // header, then the samples.
    Put32(b, 36 + data_bytes);
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);  // PCM
    Put16(b, 1);  // mono
    Put32(b, kRate);
    // Bytes per second: 22050 samples of 2 bytes give 44100.
    Put32(b, kRate * 2);
    Put16(b, 2);
    Put16(b, 16);
    PutTag(b, "data");
    Put32(b, data_bytes);
    for (int16_t s : samples) Put16(b, static_cast<uint16_t>(s));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // Closes even after a short write, and counts a failed close as failure because buffered bytes
    // may only be written then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: soundgen FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    // E5 then A5.
    std::vector<int16_t> chime =
        Render({{0.0, 0.45, 659.25, 0.45}, {0.14, 0.55, 880.0, 0.45}}, 0.7);
    if (!WriteWav(dir + "/newuser.wav", chime)) {
        std::fprintf(stderr, "soundgen: cannot write %s/newuser.wav\n", dir.c_str());
        return 1;
    }
    return 0;
}
