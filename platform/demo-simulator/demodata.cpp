// korvane-demo-data OUTPUT_DIR VERSION: writes the data files of one demo version. Large files stay the same
// between versions or change only in places, so updates between demo versions reuse most chunks.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Pseudo-random bytes, the same for the same seed (xorshift64*).
std::vector<char> noise(std::size_t size, std::uint64_t seed)
{
    std::vector<char> bytes(size);
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        bytes[i] = static_cast<char>((state * 0x2545f4914f6cdd1dULL) >> 56);
    }
    return bytes;
}

bool write(const fs::path& file, const std::vector<char>& bytes)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool write(const fs::path& file, const std::string& text)
{
    return write(file, std::vector<char>(text.begin(), text.end()));
}

std::string aircraft(const std::string& name, int level)
{
    return "[aircraft]\nname = " + name + "\nengines = 2\nmax_speed_kmh = " + std::to_string(540 + 15 * level)
        + "\nfuel_capacity_l = " + std::to_string(3200 + 100 * level)
        + "\n\n[cockpit]\nlayout = glass\ninstruments = " + std::to_string(12 + level) + "\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvane-demo-data OUTPUT_DIR VERSION\n");
        return 64;
    }
    const fs::path root(argv[1]);
    const std::string version(argv[2]);
    static const std::map<std::string, int> levels{{"1.0.0", 0}, {"1.1.0", 1}, {"1.2.0", 2}, {"1.3.0-demo", 3}};
    const auto known = levels.find(version);
    const int level = known == levels.end() ? 3 : known->second;

    std::vector<char> terrain = noise(3 * 1024 * 1024, 1);
    if (level >= 2) {
        // A resurveyed valley in the middle of the map.
        const std::vector<char> valley = noise(48 * 1024, 2);
        std::copy(valley.begin(), valley.end(), terrain.begin() + terrain.size() / 2);
    }
    bool ok = write(root / "data" / "version.txt", version + "\n");
    ok = ok && write(root / "data" / "terrain" / "heightmap.bin", terrain);
    ok = ok && write(root / "data" / "sounds" / "engine.pcm", noise(1536 * 1024, 3));
    ok = ok && write(root / "data" / "aircraft" / "ka-21.cfg", aircraft("Ka-21", level));
    if (level >= 1) {
        ok = ok && write(root / "data" / "aircraft" / "ka-32.cfg", aircraft("Ka-32", level));
        ok = ok && write(root / "data" / "sounds" / "rotor.pcm", noise(512 * 1024, 4));
    }
    ok = ok
        && write(root / "data" / "missions" / "training.json",
                 "{\"missions\": [\"takeoff\", \"circuit\", \"landing\"" + std::string(level >= 2 ? ", \"night\"" : "")
                     + "]}\n");
    if (level >= 3) {
        ok = ok && write(root / "data" / "missions" / "demo-tour.json", "{\"route\": [\"UUEE\", \"ULLI\"]}\n");
    }
    if (!ok) {
        std::fprintf(stderr, "korvane-demo-data: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
