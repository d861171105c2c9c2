// libFuzzer target over the report loader: arbitrary bytes parsed and validated as a report
// file is. Only the layer's own exception for a bad document is an accepted outcome; any
// other exception, crash or sanitizer finding is a fault.

#include <cstddef>
#include <cstdint>
#include <string>

#include "err/ae1/ErrorReport.h"
#include "err/ae1/ReportSchema.h"
#include "xml/Exception.h"
#include "xml/IStream.h"
#include "xml/OStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        xml::IStringStream_t in(std::string(reinterpret_cast<const char*>(data), size),
                                &ae1::ReportSchemaMap());
        const xml::WildcardPtr_t doc = in.Read();
        // Whatever loads must also write back.
        xml::OStringStream_t out;
        doc->Write(out);
    } catch (const xml::Exception_t&) {
    }
    return 0;
}
