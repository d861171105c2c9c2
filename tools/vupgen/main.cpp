// vupgen: writes a synthetic update data file, deterministic from a seed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "OutputFile.h"
#include "SystemError.h"
#include "app/RunTexts.h"
#include "app/VupGenerator.h"
#include "app/VupWriter.h"
#include "bin/ofstream.h"

namespace {

// The generator's output: OUT written under a temporary name beside it and renamed into
// place when complete (a failed run leaves no partial file, and a symbolic link at OUT is
// replaced, never followed), or standard output for '-'. Failures raise win::FileError_t
// naming OUT.
class FileSink_t : public app::VupSinkIntf_t {
public:
    explicit FileSink_t(const std::string& out)
        : file_(out == "-" ? std::make_unique<bin::ofstream>(bin::ofstream::StandardOutput_t{})
                           : std::make_unique<bin::ofstream>(out, bin::ofstream::Mode_t::Atomic)) {}
    void Write(const std::uint8_t* data, std::size_t size) override {
        while (size > 0) {
            const auto n =
                static_cast<std::uint32_t>(std::min<std::size_t>(size, bin::ofstream::kBufferSize));
            file_->write(data, n);
            data += n;
            size -= n;
        }
    }
    void Commit() { file_->Commit(); }

private:
    std::unique_ptr<bin::ofstream> file_;
};

// The options of the program on its parser.
void AddOptions(CLI::App& cli, app::vup::GeneratorOptions_t& options, std::string& out,
                bool& noEnd) {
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
}

// Writes the file; failures are told on standard error.
int Write(const app::vup::GeneratorOptions_t& options, const std::string& out) {
    // A device, FIFO or socket at OUT stays as it is.
    if (const std::string why = tool::SpecialOutputText(out); !why.empty()) {
        std::fprintf(stderr, "vupgen: %s\n", why.c_str());
        return tool::kExitFailed;
    }
    try {
        FileSink_t sink(out);
        app::VupWriter_t writer(sink);
        app::vup::Generate(options, writer);
        sink.Commit();
    } catch (const std::exception& e) {
        const auto system = tool::SystemErrorOf(e);
        std::fprintf(stderr, "vupgen: %s\n",
                     system ? tool::SystemErrorText(*system).c_str()
                            : (out + ": " + app::ReasonText(e)).c_str());
        return tool::kExitFailed;
    }
    return tool::kExitOk;
}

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
    AddOptions(cli, options, out, noEnd);
    if (const int code = tool::Parse(cli, argc, argv); code >= 0) {
        return code;
    }
    options.endRecord = !noEnd;
    if (options.size < app::vup::MinimumSize(options)) {
        std::fprintf(stderr, "vupgen: --size must be at least %llu\n",
                     static_cast<unsigned long long>(app::vup::MinimumSize(options)));
        return tool::kExitUsage;
    }
    return Write(options, out);
}
