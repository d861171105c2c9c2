/*
 * Builds keys of the file-based key store: a root key wraps its store folder with no open
 * descriptor, and a sub-key is opened one backslash-separated level at a time through a
 * KeyInitializer_t, each level beneath the handle of the level above. The two root keys and the
 * machine key are function-local statics shared by the whole process. The machine key is guarded
 * by a mutex and kept only once an open succeeds.
 */
#include "win/RegKey.h"

#include <mutex>
#include <utility>
#include "glo/Optional.h"

#include "glo/Exception.h"
#include "win/Error.h"

namespace win {

RegKey_t::RegKey_t(std::string name, std::string path, std::string folder)
    : handle_(new RegKeyHandle_t(-1, std::move(folder))),
      name_(std::move(name)),
      path_(std::move(path)) {}

// `at` starts at the parent and is moved to `level` after the first step, so each later level
// opens below the key just opened.
RegKey_t::RegKey_t(const RegKey_t& parent, const std::string& subKeyPath,
                   const KeyInitializer_t& initializer) {
    const RegKey_t* at = &parent;
    RegKey_t level = parent;
    std::string rest = subKeyPath;
    for (;;) {
        const auto slash = rest.find('\\');
        const std::string first = rest.substr(0, slash);
        // For "A\\B\\" the first pass gives "A" with rest "B\\", the second "B" with rest "",
        // which ends the loop, so a trailing backslash is ignored.
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        // A doubled or leading backslash, as in "A\\\\B", yields an empty level here.
        GLO_ASSERT(!first.empty());
        const std::string path = at->path_ + "\\" + first;
        RegKeyHandlePtr_t opened;
        const std::uint32_t code = initializer.Open(*at->handle_, at->path_, first, opened);
        if (code != kErrorSuccess) {
            throw RegError_t(GLO_HERE, path, code);
        }
        level.handle_ = std::move(opened);
        level.name_ = first;
        level.path_ = path;
        at = &level;
        if (rest.empty()) {
            break;
        }
    }
    *this = std::move(level);
}

const RegKey_t& HKeyCurrentUser() {
    static const RegKey_t key("HKEY_CURRENT_USER", "HKEY_CURRENT_USER",
                              KeyStoreFolder() + "/HKEY_CURRENT_USER");
    return key;
}

const RegKey_t& HKeyLocalMachine() {
    static const RegKey_t key("HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE",
                              KeyStoreFolder() + "/HKEY_LOCAL_MACHINE");
    return key;
}

RegKey_t MakerMachineKey() {
    static std::mutex mutex;
    static glo::Optional_t<RegKey_t> key;
    std::lock_guard<std::mutex> lock(mutex);
    // A throwing constructor leaves `key` unset, so the next call tries again.
    if (!key.IsSet()) {
        key.Set(RegKey_t(HKeyLocalMachine(), "Software\\Velmor\\", RegKey_t::KeyReader_t()));
    }
    // Returns a copy that shares the cached key's handle.
    return *key;
}

}  // namespace win
