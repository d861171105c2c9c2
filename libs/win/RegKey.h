#pragma once
// Keys of the program's read-only configuration store. On this platform the registry is a
// folder tree (see docs/error-report.md): the store's root folder comes from the
// environment variable CARDWRIGHT_KEY_STORE (default /etc/cardwright/keys); each root key is
// a folder named after it ("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"), a key is a folder,
// and a value is a file in its key's folder named after the value plus its type: ".sz" for
// a string, ".expand_sz", ".multi_sz", ".dword", ".qword" or ".binary" for the others.

#include <cstdint>
#include <string>

#include "glo/SmartPtr.h"
#include "win/RegKeyHandle.h"

namespace win {

inline constexpr const char* kKeyStoreVariable = "CARDWRIGHT_KEY_STORE";
inline constexpr const char* kDefaultKeyStore = "/etc/cardwright/keys";

// The predefined handles of the two root keys.
inline constexpr std::uint32_t kHKeyCurrentUser = 0x80000001u;
inline constexpr std::uint32_t kHKeyLocalMachine = 0x80000002u;

using RegKeyHandlePtr_t = glo::SmartPtr_t<RegKeyHandle_t>;

class RegKey_t {
public:
    // Opens one level below a parent.
    class KeyInitializer_t {
    public:
        virtual ~KeyInitializer_t() = default;
        // Returns 0 and sets `opened`, or returns the Windows error code of the failure.
        virtual std::uint32_t Open(const RegKeyHandle_t& parent, const std::string& parentPath,
                                   const std::string& subKey, RegKeyHandlePtr_t& opened) const = 0;
    };
    // Opens an existing key for reading.
    class KeyReader_t : public KeyInitializer_t {
    public:
        std::uint32_t Open(const RegKeyHandle_t& parent, const std::string& parentPath,
                           const std::string& subKey, RegKeyHandlePtr_t& opened) const override;
    };
    // Creates the key when it is missing (mode 0755), then opens it.
    class KeyCreator_t : public KeyInitializer_t {
    public:
        std::uint32_t Open(const RegKeyHandle_t& parent, const std::string& parentPath,
                           const std::string& subKey, RegKeyHandlePtr_t& opened) const override;
    };

    // Opens `subKeyPath` (levels separated by "\", a trailing "\" ignored) below `parent`.
    // A level that cannot be opened raises win::RegError_t naming the path up to and
    // including that level; an empty level fails an assertion.
    RegKey_t(const RegKey_t& parent, const std::string& subKeyPath,
             const KeyInitializer_t& initializer);
    // A root key over a folder of the store.
    RegKey_t(std::string name, std::string path, std::string folder);

    const RegKeyHandle_t& Handle() const { return *handle_; }
    const std::string& Name() const noexcept { return name_; }
    const std::string& Path() const noexcept { return path_; }

private:
    RegKeyHandlePtr_t handle_;
    std::string name_;
    std::string path_;
};

// The store's root folder (CARDWRIGHT_KEY_STORE or the default), read on every call.
std::string KeyStoreFolder();

// The process-wide root keys, created on first use.
const RegKey_t& HKeyCurrentUser();
const RegKey_t& HKeyLocalMachine();

// "Software\Velmor\" below HKEY_LOCAL_MACHINE, opened for reading on first use. A failed
// open raises to the caller and the next call tries again.
RegKey_t MakerMachineKey();

}  // namespace win
