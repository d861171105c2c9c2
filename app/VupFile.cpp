/*
 * Validates and repackages update data files over streamed file sources. Validate reads the file
 * through a VupFileSource_t, wrapped when asked so that a SHA-256 digest sees every byte.
 * BuildUpdate opens each input in turn and passes it through a builder to a writer whose sink is
 * the output file. On failure it records which side failed before it rethrows.
 */
#include "app/VupFile.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/Sha256.h"
#include "app/VupBuilder.h"
#include "app/VupFileSource.h"
#include "app/VupReader.h"
#include "app/VupWriter.h"
#include "dio/ExitThread.h"

namespace app {

namespace {

// The output file as the writer's sink; remembers whether a write failed.
class FileSink_t : public VupSinkIntf_t {
public:
    explicit FileSink_t(win::File_t& out) : file(out) {}

    void Write(const std::uint8_t* data, std::size_t size) override {
        // This is set before writing and cleared only after every chunk has gone through. An
        // exception from the file therefore leaves it true, and BuildUpdate blames the output.
        failed = true;
        while (size != 0) {
            // Each call is capped at the largest signed 32-bit count, so a larger buffer takes
            // several writes.
            const auto chunk = static_cast<std::uint32_t>(
                std::min<std::size_t>(size, std::numeric_limits<std::int32_t>::max()));
            const std::uint32_t n = file.Write(data, chunk);
            data += n;
            size -= n;
        }
        failed = false;
    }

    bool failed = false;

private:
    win::File_t& file;
};

// A source that hands every byte it reads to a digest as well.
class DigestingSource_t : public VupSourceIntf_t {
public:
    DigestingSource_t(VupSourceIntf_t& inner, Sha256_t& digest) : inner_(inner), digest_(digest) {}

    std::uint64_t Size() const override { return inner_.Size(); }
    void Read(std::uint8_t* data, std::size_t size) override {
        inner_.Read(data, size);
        // The digest is updated only after the read succeeds, so bytes from a failed read never
        // reach it.
        digest_.Update(data, size);
    }

private:
    VupSourceIntf_t& inner_;
    Sha256_t& digest_;
};

}  // namespace

void VupFile_t::Validate(Sha256_t* digest) {
    VupFileSource_t file(*this);
    if (digest == nullptr) {
        VupReader_t(file).Validate();
        return;
    }
    DigestingSource_t source(file, *digest);
    VupReader_t(source).Validate();
}

void VupFile_t::BuildUpdate(const std::vector<std::string>& inputs, const thr::Event_t& cancel,
                            Progress_t& progress, std::size_t* failedAt) {
    progress.Begin(usb::Phase_t::BuildingUpdate, inputs.size());
    FileSink_t sink(*this);
    VupWriter_t writer(sink);
    // Starts as kOutput because the builder's constructor already writes the leading block to the
    // output.
    std::size_t current = kOutput;
    try {
        VupBuilder_t builder(writer);
        for (current = 0; current < inputs.size(); ++current) {
            if (cancel.Wait(0)) {
                throw dio::ExitThread_t();
            }
            win::File_t file(inputs[current], win::kGenericRead, win::kOpenExisting,
                             win::kAttributeNormal, win::kShareRead | win::kShareWrite);
            VupFileSource_t source(file);
            VupReader_t input(source);
            builder.AddInput(input);
            progress.Advance(1);
        }
        // Reset so that a failure while writing the end record or flushing is reported as an
        // output failure.
        current = kOutput;
        builder.Finish();
    } catch (...) {
        if (failedAt != nullptr) {
            *failedAt = sink.failed ? kOutput : current;
        }
        // Leave everything written before the failure in the output, as an unbuffered
        // writer would have; a second failure here must not hide the first.
        if (!sink.failed) {
            try {
                writer.Flush();
            } catch (...) {
            }
        }
        throw;
    }
}

}  // namespace app
