#pragma once

#include "dio/AccessPointIntf.h"
#include "dio/ObjectId.h"
#include "dio/ReferenceIntf.h"

namespace dio {

// Addresses an object by its ObjectId through an access point (not owned).
class RemoteReference_t : public ReferenceIntf_t {
public:
    RemoteReference_t(ObjectId id, AccessPointIntf_t& accessPoint) noexcept
        : id_(id), accessPoint_(&accessPoint) {}

    // Pushes the ObjectId, calls the access point and, unless the call is one-way, pops
    // the echoed ObjectId and requires it to be its own (dio::Exception_t otherwise).
    void Call(Stack_t& stack) override;
    void CallSecondary(Stack_t& stack) override { Call(stack); }

    const ObjectId& Id() const noexcept { return id_; }

private:
    ObjectId id_;
    AccessPointIntf_t* accessPoint_;
};

}  // namespace dio
