#pragma once

#include <exception>

#include "log/LogLine.h"

namespace Vesk::Net {

// Runs the body of an exported call; an exception never leaves the library, it becomes the
// given result.
template <class Result, class Body>
Result Guarded(Result onException, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "Raise Exception: " << e.what();
    } catch (...) {
        VESK_LOG(ERROR) << "Raise Exception, unkow exception ";
    }
    return onException;
}

template <class Body>
void GuardedVoid(Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "Raise Exception: " << e.what();
    } catch (...) {
        VESK_LOG(ERROR) << "Raise Exception, unkow exception ";
    }
}

}  // namespace Vesk::Net
