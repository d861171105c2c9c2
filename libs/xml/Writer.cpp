/*
 * Serialises a DOM document through the load-and-save API. Each Write creates its own serialiser
 * and output, points the output at the stream's format target, and routes reported problems to a
 * local handler. Parser exceptions are converted inside the guard, and a recorded error is thrown
 * only after both LS objects are released.
 */
#include "xml/Writer.h"

#include <memory>

#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "xml/Exception.h"
#include "xml/Platform.h"
#include "xml/impl/Convert.h"
#include "xml/impl/DomErrorHandler.h"

namespace xml {
namespace {

// unique_ptr deleter: objects created by the LS implementation are freed with release(), not
// delete.
struct Releaser_t {
    template <typename T>
    void operator()(T* p) const noexcept {
        p->release();
    }
};

// Options the implementation cannot take are skipped instead of being passed to setParameter.
void SetIfSettable(xercesc::DOMConfiguration* config, const XMLCh* name, bool value) {
    if (config->canSetParameter(name, value)) {
        config->setParameter(name, value);
    }
}

xercesc::DOMImplementationLS* LsImplementation() {
    auto* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    if (impl == nullptr) {
        throw Exception_t(GLO_HERE, "Dom LS API not supported");
    }
    return impl;
}

}  // namespace

Writer_t::Writer_t() {
    EnsureInitialized();
    // Looked up once here so that a missing LS implementation is reported at construction, before
    // any document is written.
    LsImplementation();
}

void Writer_t::Write(const DomDocument_t& document, OStream_t& out) const {
    DomErrorHandler_t handler;
    XML_GUARD(std::string(), {
        xercesc::DOMImplementationLS* impl = LsImplementation();
        std::unique_ptr<xercesc::DOMLSSerializer, Releaser_t> writer(impl->createLSSerializer());
        xercesc::DOMConfiguration* config = writer->getDomConfig();
        config->setParameter(xercesc::XMLUni::fgDOMErrorHandler, &handler);
        SetIfSettable(config, xercesc::XMLUni::fgDOMWRTSplitCdataSections, false);
        SetIfSettable(config, xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true);
        SetIfSettable(config, xercesc::XMLUni::fgDOMWRTBOM, false);
        std::unique_ptr<xercesc::DOMLSOutput, Releaser_t> output(impl->createLSOutput());
        output->setEncoding(u"UTF-8");
        output->setByteStream(&out.Target());
        writer->write(document.Get(), output.get());
    });
    // Runs after the guarded block, so the serialiser and output are already released when a
    // recorded error is thrown.
    handler.ThrowIfFailed();
}

}  // namespace xml
