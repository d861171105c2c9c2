#include "app/VupFile.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/VupBuilder.h"
#include "app/VupReader.h"
#include "app/VupWriter.h"
#include "dio/ExitThread.h"
#include "win/MappedFile.h"
#include "win/MappedFileView.h"
#include "win/StructuredException.h"

namespace app {

namespace {

// A whole file mapped read-only, read front to back; the pages behind the reader's cursor
// are dropped from the resident set as it goes, so memory stays small for any file size.
class InputMapping_t : public VupConsumedIntf_t {
public:
    explicit InputMapping_t(const win::File_t& file)
        : mapping(file, nullptr, win::kPageReadOnly, 0, 0) {
        view.Map(mapping, win::kFileMapRead, 0, 0, 0);
        view.AdviseSequential();
        Prefetch(0);
    }

    const std::uint8_t* Data() const noexcept {
        return static_cast<const std::uint8_t*>(view.Address());
    }
    std::size_t Size() const noexcept { return view.Size(); }

    void Consumed(std::size_t offset) override {
        // Whole pages only: end each range on a boundary that any page size divides, so
        // no page straddles two ranges and stays behind.
        const std::size_t end = offset / kDiscardAlign * kDiscardAlign;
        if (end > discarded) {
            view.Discard(discarded, end - discarded);
            discarded = end;
        }
        Prefetch(offset);
    }

private:
    static constexpr std::size_t kDiscardAlign = 64 * 1024;
    // Pages are mapped this far ahead of the cursor in one call each: a page fault per
    // page costs several times more than reading the page.
    static constexpr std::size_t kPrefetchWindow = 8 * 1024 * 1024;

    void Prefetch(std::size_t offset) noexcept {
        if (offset + kPrefetchWindow / 2 >= prefetched && prefetched < Size()) {
            const std::size_t from = std::max(prefetched, offset);
            view.Prefetch(from, kPrefetchWindow);
            prefetched = from + kPrefetchWindow;
        }
    }

    win::MappedFile_t mapping;
    win::MappedFileView_t view;
    std::size_t discarded = 0;
    std::size_t prefetched = 0;
};

// The output file as the writer's sink; remembers whether a write failed.
class FileSink_t : public VupSinkIntf_t {
public:
    explicit FileSink_t(win::File_t& out) : file(out) {}

    void Write(const std::uint8_t* data, std::size_t size) override {
        failed = true;
        while (size != 0) {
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

// Runs a pass over a mapped file. A file that shrinks while it is mapped faults on the pages
// it lost (an in-page error): that is a file changed under the reader, an expected failure.
template <typename Pass>
void OverMapping(Pass&& pass) {
    try {
        pass();
    } catch (const win::StructuredException_t& e) {
        if (e.ExceptionCode() != win::kExceptionInPageError) {
            throw;
        }
        throw BadVupFile_t(GLO_HERE, vup::kChangedWhileRead);
    }
}

}  // namespace

void VupFile_t::Validate() {
    InputMapping_t input(*this);
    OverMapping([&] { VupReader_t(input.Data(), input.Size()).Validate(&input); });
}

void VupFile_t::BuildUpdate(const std::vector<std::string>& inputs, const thr::Event_t& cancel,
                            Progress_t& progress, std::size_t* failedAt) {
    progress.Begin(usb::Phase_t::BuildingUpdate, inputs.size());
    FileSink_t sink(*this);
    VupWriter_t writer(sink);
    std::size_t current = kOutput;
    try {
        VupBuilder_t builder(writer);
        for (current = 0; current < inputs.size(); ++current) {
            if (cancel.Wait(0)) {
                throw dio::ExitThread_t();
            }
            win::File_t file(inputs[current], win::kGenericRead, win::kOpenExisting,
                             win::kAttributeNormal, win::kShareRead | win::kShareWrite);
            InputMapping_t input(file);
            OverMapping([&] { builder.AddInput(input.Data(), input.Size(), &input); });
            progress.Advance(1);
        }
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
