/*
 * Wraps a synchronous DOM LS parser set up to drop comments, disable default entity resolution,
 * bound entity expansion and hand parsed documents to the caller. Parse clears the error handler,
 * loads every schema of the map into the cached grammar pool when a map is given, parses, adopts
 * the document into a DomDocument_t and only then raises the errors the handler collected.
 * SetNamespaces and SetValidationMode change the same configuration between parses.
 */
#include "xml/LSParser.h"

#include <memory>
#include <utility>

#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "glo/Exception.h"
#include "win/Resource.h"
#include "xml/Exception.h"
#include "xml/Platform.h"
#include "xml/impl/Convert.h"

namespace xml {

using xercesc::XMLUni;

namespace {
// Bounds the expansion of entities in a document.
constexpr XMLSize_t kEntityExpansionLimit = 10000;
}  // namespace

LSParser_t::LSParser_t() {
    EnsureInitialized();
    // The addresses of the handler, resolver and security manager go into the configuration, so
    // these members must live as long as parser_.
    XML_GUARD(std::string(), {
        auto* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
        if (impl == nullptr) {
            throw Exception_t(GLO_HERE, "Dom LS API not supported");
        }
        parser_ = impl->createLSParser(xercesc::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
        security_ = std::make_unique<xercesc::SecurityManager>();
        security_->setEntityExpansionLimit(kEntityExpansionLimit);
        xercesc::DOMConfiguration* config = parser_->getDomConfig();
        config->setParameter(XMLUni::fgDOMErrorHandler, &handler_);
        config->setParameter(XMLUni::fgDOMResourceResolver, &resolver_);
        config->setParameter(XMLUni::fgDOMComments, false);
        config->setParameter(XMLUni::fgDOMEntities, false);
        config->setParameter(XMLUni::fgXercesDisableDefaultEntityResolution, true);
        config->setParameter(XMLUni::fgXercesSecurityManager, security_.get());
        config->setParameter(XMLUni::fgXercesUserAdoptsDOMDocument, true);
    });
}

LSParser_t::~LSParser_t() {
    // Any error from release is swallowed so the destructor never throws.
    try {
        if (parser_ != nullptr) {
            parser_->release();
        }
    } catch (...) {
    }
}

void LSParser_t::SetNamespaces(bool on) {
    XML_GUARD(std::string(), parser_->getDomConfig()->setParameter(XMLUni::fgDOMNamespaces, on));
}

void LSParser_t::SetValidationMode(int mode) {
    XML_GUARD(std::string(), {
        xercesc::DOMConfiguration* config = parser_->getDomConfig();
        if (mode == 2) {
            config->setParameter(XMLUni::fgDOMValidateIfSchema, true);
        } else {
            config->setParameter(XMLUni::fgDOMValidate, mode != 0);
        }
    });
}

// Turns on schema validation with full checking and grammar caching, empties the grammar pool so
// schemas from an earlier map do not linger, then loads each entry's schema for the next parse to
// use.
void LSParser_t::LoadSchemas(const SchemaMap_t& map, const std::string& name) {
    XML_GUARD(name, {
        xercesc::DOMConfiguration* config = parser_->getDomConfig();
        config->setParameter(XMLUni::fgDOMValidate, true);
        config->setParameter(XMLUni::fgXercesSchema, true);
        config->setParameter(XMLUni::fgXercesSchemaFullChecking, true);
        config->setParameter(XMLUni::fgDOMElementContentWhitespace, false);
        config->setParameter(XMLUni::fgXercesUseCachedGrammarInParse, true);
        config->setParameter(XMLUni::fgXercesCacheGrammarFromParse, true);
        config->setParameter(XMLUni::fgDOMDatatypeNormalization, true);
        parser_->resetCachedGrammarPool();
        for (const auto& [ns, entry] : map) {
            // The schema text comes from the XSD resource whose number is the entry's first
            // member.
            const std::string_view schema = win::LoadCustomResource("XSD", entry.first);
            xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(schema.data()),
                                              schema.size(), u"XSD", false);
            xercesc::Wrapper4InputSource input(&source, false);
            // With true the grammar is cached in the pool, where the parse can use it.
            parser_->loadGrammar(&input, xercesc::Grammar::SchemaGrammarType, true);
            // For the no-namespace entry, the external no-namespace schema location is set to
            // "XSD", the same system identifier the grammar was loaded under.
            if (ns.empty()) {
                const String_t location = u"XSD";
                config->setParameter(XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation,
                                     location.c_str());
            }
        }
    });
}

DomDocument_t LSParser_t::Parse(const xercesc::InputSource& source, const SchemaMap_t* map,
                                const std::string& name) {
    // Errors left from an earlier parse are cleared before anything else.
    handler_.Reset();
    if (map != nullptr) {
        LoadSchemas(*map, name);
        // Schema loading errors are raised before the document is parsed.
        handler_.ThrowIfFailed();
    }
    xercesc::DOMDocument* doc = nullptr;
    XML_GUARD(name, {
        xercesc::Wrapper4InputSource input(const_cast<xercesc::InputSource*>(&source), false);
        doc = parser_->parse(&input);
    });
    // The document is ours even when the handler stopped the parse.
    std::unique_ptr<DomDocument_t> owned;
    // Because the document is wrapped first, the throw below releases it.
    if (doc != nullptr) {
        owned = std::make_unique<DomDocument_t>(DomDocument_t::Adopt(doc));
    }
    handler_.ThrowIfFailed();
    // If no error was reported, a null document or one without a root fails these assertions.
    GLO_ASSERT(doc != nullptr);
    GLO_ASSERT(doc->getDocumentElement() != nullptr);
    // The wrapper is moved out, and the heap holder then destroys an empty wrapper.
    return std::move(*owned);
}

}  // namespace xml
