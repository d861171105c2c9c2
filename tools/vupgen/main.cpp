// vupgen: writes a synthetic update data file, deterministic from a seed.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "CommandLine.h"
#include "SystemError.h"
#include "app/VupGenerator.h"
#include "app/VupWriter.h"
#include "win/LastError.h"

namespace {

// A failure of the system on the output, as the terminal says it; `err` is the errno.
struct OutputFailure_t {
    int err;
    bool atOpen;
};

int ReportOutputFailure(const std::string& out, const OutputFailure_t& failure) {
    tool::SystemError_t s;
    s.path = out;
    s.role = win::FileRole_t::Output;
    s.atOpen = failure.atOpen;
    s.err = failure.err != 0 ? failure.err : EIO;
    s.code = win::ErrorCodeFromErrno(s.err);
    std::fprintf(stderr, "vupgen: %s\n", tool::SystemErrorText(s).c_str());
    return tool::kExitFailed;
}

class FileSink_t : public app::VupSinkIntf_t {
public:
    explicit FileSink_t(std::FILE* f) : file(f) {}
    void Write(const std::uint8_t* data, std::size_t size) override {
        if (std::fwrite(data, 1, size, file) != size) {
            throw OutputFailure_t{errno, false};
        }
    }

private:
    std::FILE* file;
};

}  // namespace

int main(int argc, char** argv) {
    app::vup::GeneratorOptions_t options;
    std::string out;
    bool noEnd = false;
    CLI::App cli(
        "Writes a synthetic update data file of exactly SIZE bytes with content, copyright,\n"
        "identifier, dropped and padding records and checksum records, the same for the same\n"
        "options. OUT '-' is standard output.",
        "vupgen");
    tool::SetUp(cli, "vupgen");
    cli.footer("Exit codes: 0 success, 1 the file could not be written, 2 usage error.");
    cli.add_option("--seed", options.seed, "Seed of the content")->capture_default_str();
    cli.add_option("--size", options.size,
                   "File size, at least 17 (13 with --no-end); suffixes K, M, G are powers of "
                   "1024 (default 1M)")
        ->transform(CLI::AsSizeValue(false));
    cli.add_flag("--no-end", noEnd, "Leave out the end record");
    cli.add_option("--max-record", options.maxRecordData, "Largest record data length")
        ->check(CLI::Range(0, 0xFFFF))
        ->capture_default_str();
    cli.add_option("--checksum-every", options.checksumEvery,
                   "A checksum record after about N records; 0: only at the end")
        ->capture_default_str();
    cli.add_option_function<std::string>(
           "--malform",
           [&](const std::string& kind) {
               if (!app::vup::ParseMalformation(kind, options.malformation)) {
                   throw CLI::ValidationError("--malform", "unknown kind '" + kind + "'");
               }
           },
           "Make a malformed file: header, version, checksum, checksum-length, stray-byte, "
           "truncated, after-end")
        ->type_name("KIND");
    cli.add_option("OUT", out, "The file to write")->required();
    if (const int code = tool::Parse(cli, argc, argv); code >= 0) {
        return code;
    }
    options.endRecord = !noEnd;
    if (options.size < app::vup::MinimumSize(options)) {
        std::fprintf(stderr, "vupgen: --size must be at least %llu\n",
                     static_cast<unsigned long long>(app::vup::MinimumSize(options)));
        return tool::kExitUsage;
    }
    std::FILE* file = out == "-" ? stdout : std::fopen(out.c_str(), "wb");
    if (file == nullptr) {
        return ReportOutputFailure(out, {errno, true});
    }
    try {
        FileSink_t sink(file);
        app::VupWriter_t writer(sink);
        app::vup::Generate(options, writer);
    } catch (const OutputFailure_t& failure) {
        if (file != stdout) {
            std::fclose(file);
        }
        return ReportOutputFailure(out, failure);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vupgen: %s: %s\n", out.c_str(), e.what());
        if (file != stdout) {
            std::fclose(file);
        }
        return tool::kExitFailed;
    }
    if (std::fclose(file) != 0) {
        return ReportOutputFailure(out, {errno, false});
    }
    return tool::kExitOk;
}
