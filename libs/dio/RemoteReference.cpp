/*
 * Routes a call to one ObjectId through an access point, checking the echoed ObjectId.
 */
#include "dio/RemoteReference.h"

#include "dio/Exception.h"

namespace dio {

void RemoteReference_t::Call(Stack_t& stack) {
    PushObjectId(stack, id_);
    accessPoint_->Call(stack);
    if (!stack.OneWay() && PopObjectId(stack) != id_) {
        throw Exception_t(GLO_HERE);
    }
}

}  // namespace dio
