/*
 * Keeps the message in UTF-8 as well, because what() returns a pointer that must outlive the call.
 */
#include "common/RavelinError.h"

// FUtf8 is made from FMessage, which must therefore stay declared before it.
ERavelinError::ERavelinError(QString message)
    : FMessage(std::move(message))
    , FUtf8(FMessage.toUtf8())
{ }
