// vupgen: writes a synthetic update data file, deterministic from a seed.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/VupGenerator.h"
#include "app/VupWriter.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: vupgen [--seed N] [--size SIZE] [--no-end] [--max-record N]\n"
    "              [--checksum-every N] [--malform KIND] OUT\n"
    "\n"
    "Writes a synthetic update data file of exactly SIZE bytes (default 1M; suffixes K, M, G\n"
    "are powers of 1024) with content, copyright, identifier, dropped and padding records and\n"
    "checksum records, the same for the same options. Options:\n"
    "  --seed N            seed of the content (default 1)\n"
    "  --size SIZE         file size, at least 17 (13 with --no-end)\n"
    "  --no-end            leave out the end record\n"
    "  --max-record N      largest record data length, 0 to 65535 (default 65535)\n"
    "  --checksum-every N  a checksum record after about N records; 0: only at the end\n"
    "                      (default 16)\n"
    "  --malform KIND      make a malformed file: header, version, checksum,\n"
    "                      checksum-length, stray-byte, truncated, after-end\n";

class FileSink_t : public app::VupSinkIntf_t {
public:
    explicit FileSink_t(std::FILE* f) : file(f) {}
    void Write(const std::uint8_t* data, std::size_t size) override {
        if (std::fwrite(data, 1, size, file) != size) {
            throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
        }
    }

private:
    std::FILE* file;
};

bool ParseNumber(const std::string& text, std::uint64_t& value, bool sizeSuffix) {
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    std::size_t used = 0;
    try {
        value = std::stoull(text, &used, 10);
    } catch (const std::exception&) {
        return false;
    }
    std::string rest = text.substr(used);
    if (sizeSuffix && rest.size() == 1) {
        unsigned shift = 0;
        switch (rest[0]) {
            case 'k':
            case 'K':
                shift = 10;
                break;
            case 'm':
            case 'M':
                shift = 20;
                break;
            case 'g':
            case 'G':
                shift = 30;
                break;
            default:
                return false;
        }
        if (value > (UINT64_MAX >> shift)) {
            return false;
        }
        value <<= shift;
        rest.clear();
    }
    return rest.empty();
}

int Usage(const std::string& why) {
    std::fprintf(stderr, "vupgen: %s\n%s", why.c_str(), kUsage);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    app::vup::GeneratorOptions_t options;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) {
                return false;
            }
            v = argv[++i];
            return true;
        };
        std::string v;
        std::uint64_t n = 0;
        if (a == "--help" || a == "-h") {
            std::printf("%s", kUsage);
            return kExitOk;
        } else if (a == "--no-end") {
            options.endRecord = false;
        } else if (a == "--seed") {
            if (!value(v) || !ParseNumber(v, n, false)) {
                return Usage("--seed needs a number");
            }
            options.seed = n;
        } else if (a == "--size") {
            if (!value(v) || !ParseNumber(v, n, true)) {
                return Usage("--size needs a size such as 4096, 64K, 1M or 1G");
            }
            options.size = n;
        } else if (a == "--max-record") {
            if (!value(v) || !ParseNumber(v, n, false) || n > 0xFFFF) {
                return Usage("--max-record needs a number from 0 to 65535");
            }
            options.maxRecordData = static_cast<std::uint16_t>(n);
        } else if (a == "--checksum-every") {
            if (!value(v) || !ParseNumber(v, n, false) || n > UINT32_MAX) {
                return Usage("--checksum-every needs a number");
            }
            options.checksumEvery = static_cast<std::uint32_t>(n);
        } else if (a == "--malform") {
            if (!value(v) || !app::vup::ParseMalformation(v, options.malformation)) {
                return Usage("unknown --malform kind");
            }
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return Usage("unknown option " + a);
        } else if (out.empty()) {
            out = a;
        } else {
            return Usage("only one OUT file");
        }
    }
    if (out.empty()) {
        return Usage("missing OUT");
    }
    if (options.size < app::vup::MinimumSize(options)) {
        return Usage("--size must be at least " + std::to_string(app::vup::MinimumSize(options)));
    }
    std::FILE* file = out == "-" ? stdout : std::fopen(out.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "vupgen: cannot create %s: %s\n", out.c_str(), std::strerror(errno));
        return kExitFailed;
    }
    try {
        FileSink_t sink(file);
        app::VupWriter_t writer(sink);
        app::vup::Generate(options, writer);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vupgen: %s: %s\n", out.c_str(), e.what());
        if (file != stdout) {
            std::fclose(file);
        }
        return kExitFailed;
    }
    if (std::fclose(file) != 0) {
        std::fprintf(stderr, "vupgen: %s: %s\n", out.c_str(), std::strerror(errno));
        return kExitFailed;
    }
    return kExitOk;
}
