#include "xml/Platform.h"

#include <cstdlib>
#include <mutex>

#include <xercesc/util/PlatformUtils.hpp>

#include "xml/impl/Convert.h"

namespace xml {
namespace {

void Terminate() {
    try {
        xercesc::XMLPlatformUtils::Terminate();
    } catch (...) {
        // Failures while the process ends are of no interest.
    }
}

void Initialize() {
    XML_GUARD(std::string(), xercesc::XMLPlatformUtils::Initialize("en_US"));
    std::atexit(&Terminate);
}

}  // namespace

void EnsureInitialized() {
    static std::once_flag once;
    std::call_once(once, &Initialize);
}

}  // namespace xml
