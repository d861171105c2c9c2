/*
 * Keeps a process-wide table of registered byte blocks, keyed by type and then by number.
 * Registration and lookup lock the same mutex. A failed lookup sets the last error before it
 * throws.
 */
#include "win/Resource.h"

#include <map>
#include <mutex>
#include <utility>

#include "win/Error.h"
#include "win/LastError.h"
#include "win/ResourceModule.h"

namespace win {
namespace {

struct Table_t {
    std::mutex mutex;
    std::map<std::string, std::map<std::uint32_t, std::string_view>> types;
};

// A function-local static is built on first use, so a registration made from another file's static
// initializer still finds the table.
Table_t& Table() {
    static Table_t table;
    return table;
}

[[noreturn]] void Fail(std::uint32_t code, const char* file, int line) {
    SetLastError(code);
    throw Error_t(file, line, code);
}

}  // namespace

void RegisterCustomResource(const std::string& type, std::uint32_t id, std::string_view bytes) {
    Table_t& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // operator[] creates the type's map on first use, and the assignment replaces any block
    // already registered there.
    t.types[type][id] = bytes;
}

std::string_view LoadCustomResource(const std::string& type, std::uint32_t id) {
    Table_t& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto ti = t.types.find(type);
    if (ti == t.types.end()) {
        Fail(kErrorResourceTypeNotFound, GLO_HERE);
    }
    const auto ri = ti->second.find(id);
    if (ri == ti->second.end()) {
        Fail(kErrorResourceNameNotFound, GLO_HERE);
    }
    // A registered but empty view counts as invalid data rather than as a result.
    if (ri->second.empty()) {
        Fail(kErrorInvalidData, GLO_HERE);
    }
    return ri->second;
}

}  // namespace win
