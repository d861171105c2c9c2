#pragma once

#include <map>

#include "dio/AccessPointIntf.h"
#include "dio/ObjectId.h"
#include "dio/ReferenceIntf.h"

namespace dio {

// The objects served on this thread, by ObjectId. Calls run synchronously on the calling
// thread. The references are not owned.
class LocalAccessPoint_t : public AccessPointIntf_t {
public:
    // A second registration of the same ObjectId raises dio::Exception_t.
    void Register(const ObjectId& id, ReferenceIntf_t& reference);
    // Removing an ObjectId that is not registered raises dio::Exception_t.
    void Unregister(const ObjectId& id);
    bool IsRegistered(const ObjectId& id) const { return refs_.count(id) != 0; }

    // Pops the ObjectId, calls the registered reference (an unknown ObjectId raises
    // dio::Exception_t) and, unless the call is one-way, pushes the ObjectId back.
    void Call(Stack_t& stack) override;

private:
    std::map<ObjectId, ReferenceIntf_t*> refs_;
};

}  // namespace dio
