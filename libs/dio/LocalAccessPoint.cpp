/*
 * Routes each incoming call by the ObjectId on top of its stack to the registered reference, then
 * echoes the ObjectId for RemoteReference_t to check.
 */
#include "dio/LocalAccessPoint.h"

#include "dio/Exception.h"

namespace dio {

void LocalAccessPoint_t::Register(const ObjectId& id, ReferenceIntf_t& reference) {
    if (!refs_.emplace(id, &reference).second) {
        throw Exception_t(GLO_HERE);
    }
}

void LocalAccessPoint_t::Unregister(const ObjectId& id) {
    if (refs_.erase(id) == 0) {
        throw Exception_t(GLO_HERE);
    }
}

void LocalAccessPoint_t::Call(Stack_t& stack) {
    const ObjectId id = PopObjectId(stack);
    const auto it = refs_.find(id);
    if (it == refs_.end()) {
        throw Exception_t(GLO_HERE);
    }
    // Read before the call, so the echo follows the flag the caller sent.
    const bool oneWay = stack.OneWay();
    it->second->Call(stack);
    if (!oneWay) {
        PushObjectId(stack, id);
    }
}

}  // namespace dio
