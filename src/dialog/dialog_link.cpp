// SPDX-License-Identifier: MIT
#include "dialog/dialog_link.h"

#include <utility>

namespace porvanta::dialog {

DialogLink::DialogLink(DialogFacility& facility) : facility_(&facility) {}

bool DialogLink::post(std::function<void(DialogFacility&)> work) {
    std::lock_guard<std::mutex> guard(posting_);
    if (closed_.load()) {
        return false;
    }
    facility_->post([self = shared_from_this(), work = std::move(work)] {
        // Runs on the dialog's thread, where close() runs too: if Close came
        // while this was queued, the controls may already be gone.
        if (!self->closed_.load()) {
            work(*self->facility_);
        }
    });
    return true;
}

void DialogLink::close() {
    std::lock_guard<std::mutex> guard(posting_);
    closed_.store(true);
}

bool DialogLink::closed() const { return closed_.load(); }

}  // namespace porvanta::dialog
