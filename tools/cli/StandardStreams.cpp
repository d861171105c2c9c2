/*
 * Moves whole files between the standard streams and the program's own files. ReadStandardInput
 * copies standard input into a temporary file, so a command can treat it like any other file.
 * CopyToStandardOutput streams a finished file out. Both go through a buffer of kChunk bytes, and
 * the two message builders give the refusal text for "-" where a stream cannot serve.
 */
#include "StandardStreams.h"

#include <cstdio>
#include <vector>

#include "bin/FileHandle.h"
#include "bin/ofstream.h"
#include "glo/Exception.h"
#include "win/Error.h"
#include "win/SmartTempFile.h"

namespace cli {

namespace {

// One MiB per read and write, so each count fits the uint32 that ofstream::write is given.
constexpr std::size_t kChunk = 1024 * 1024;

}  // namespace

std::string NoStandardStream(const std::string& name, const std::string& reason, bool output) {
    return name + " cannot be standard " + (output ? "output" : "input") + " ('-') because " +
           reason + "; give a file (./- for one named '-')";
}

std::string StandardOutputTakenByJson(const std::string& name) {
    return NoStandardStream(name, "--json writes its lines there", true);
}

std::unique_ptr<win::SmartTempFile_t> ReadStandardInput() {
    auto temp = std::make_unique<win::SmartTempFile_t>("stdin", 0);
    bin::ofstream copy(temp->Path());
    std::vector<bin::byte> buffer(kChunk);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (n != 0) {
            copy.write(buffer.data(), static_cast<std::uint32_t>(n));
        }
        // A short read means end of input or an error; ferror tells them apart, and only an error
        // raises.
        if (n < buffer.size()) {
            if (std::ferror(stdin) != 0) {
                throw win::FileError_t(GLO_HERE, "-", win::FileRole_t::Input);
            }
            break;
        }
    }
    copy.Commit();
    return temp;
}

void CopyToStandardOutput(const std::string& path) {
    std::uint64_t size = 0;
    bin::FileHandle_t in = bin::FileHandle_t::OpenForReading(path, size);
    if (!in.IsOpen()) {
        throw win::FileError_t(GLO_HERE, path, win::FileRole_t::Input, true);
    }
    bin::ofstream out{bin::ofstream::StandardOutput_t{}};
    std::vector<bin::byte> buffer(kChunk);
    // The size is the one measured at open, so bytes appended to the file afterwards are not
    // copied.
    for (std::uint64_t at = 0; at < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
        if (!in.ReadAt(at, buffer.data(), n)) {
            throw win::FileError_t(GLO_HERE, path, win::FileRole_t::Input);
        }
        out.write(buffer.data(), static_cast<std::uint32_t>(n));
        at += n;
    }
    out.Commit();
}

}  // namespace cli
