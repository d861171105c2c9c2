#pragma once
// Serialisation targets for xml::Writer_t.

#include <string>

#include <xercesc/framework/MemBufFormatTarget.hpp>

#include "glo/NonCopyable.h"

namespace xml {

class OStream_t : private glo::NonCopyable_t {
public:
    virtual ~OStream_t() = default;
    virtual xercesc::XMLFormatTarget& Target() = 0;

protected:
    OStream_t() = default;
};

// Collects the serialised bytes (UTF-8 as written) unchanged.
class OStringStream_t : public OStream_t {
public:
    OStringStream_t();
    ~OStringStream_t() override;
    xercesc::XMLFormatTarget& Target() override;
    std::string Str() const;

private:
    xercesc::MemBufFormatTarget* target_;
};

}  // namespace xml
