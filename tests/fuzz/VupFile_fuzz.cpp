// libFuzzer target over update data files: arbitrary bytes validated and repackaged the way
// the card-making run treats an input. Properties checked on every input:
// - the only rejection is the format's own exception (app::BadVupFile_t);
// - an input that repackages gives an output that validates;
// - repackaging the same input twice gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/VupBadFile.h"
#include "app/VupBuilder.h"
#include "app/VupReader.h"
#include "app/VupWriter.h"

namespace {

class MemorySink_t : public app::VupSinkIntf_t {
public:
    void Write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    std::vector<std::uint8_t> bytes;
};

// The repackaged output, or false when the input is rejected.
bool Repackage(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    MemorySink_t sink;
    app::VupWriter_t writer(sink);
    app::VupBuilder_t builder(writer);
    try {
        builder.AddInput(data, size);
    } catch (const app::BadVupFile_t&) {
        return false;
    }
    builder.Finish();
    out = std::move(sink.bytes);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        app::VupReader_t(data, size).Validate();
    } catch (const app::BadVupFile_t&) {
    }

    std::vector<std::uint8_t> first;
    if (!Repackage(data, size, first)) {
        return 0;
    }
    // A file the repackager wrote must pass the check the run makes before writing a card.
    app::VupReader_t(first.data(), first.size()).Validate();
    std::vector<std::uint8_t> second;
    if (!Repackage(data, size, second) || second != first) {
        std::abort();
    }
    return 0;
}
