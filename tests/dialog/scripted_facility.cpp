// SPDX-License-Identifier: MIT
#include "scripted_facility.h"

#include <utility>

#include "dialog/dialog_ids.h"

namespace porvanta::test {

using namespace dialog;

// Keeps only a pointer to `events`, so the caller's object must outlive every later click, pick or
// cancel. The pointer is set before OnInitDialog runs, so it is already valid if the handler
// triggers one of those.
void ScriptedFacility::open(DialogEvents& events) {
    events_ = &events;
    events.OnInitDialog();
}

int ScriptedFacility::runModal(DialogEvents& events) {
    modalRan_ = true;
    open(events);
    // There is no loop to wait in, so only an endDialog made by this point counts; otherwise the
    // result is 0.
    return endResult_.value_or(0);
}

void ScriptedFacility::type(int id, const std::string& text) {
    if (controls_[id].enabled) {
        controls_[id].text = text;
    }
}

void ScriptedFacility::click(int id) {
    if (!controls_[id].enabled) {
        return;
    }
    if (id == idRemote) {
        controls_[id].checked = !controls_[id].checked;
    } else if (id == idTcp || id == idUdp) {
        checkRadio(idTcp, idUdp, id);
    }
    // The check state changes first, so a handler that calls isChecked or checkedRadio sees the
    // new state.
    events_->onClicked(id);
}

void ScriptedFacility::pick(const std::string& label) {
    if (!controls_[idServices].enabled) {
        return;
    }
    // The first of several equal labels wins; an unknown label changes nothing and raises no
    // event.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].label == label) {
            selected_ = i;
            events_->onSelectionChanged(idServices);
            return;
        }
    }
}

void ScriptedFacility::cancel() { events_->onCancel(); }

int ScriptedFacility::pump() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> guard(queueGuard_);
        // Work runs after the lock is released, so it may call post itself without deadlock. With
        // two pieces queued, one of which posts a third, this returns 2 and the third waits for
        // the next pump.
        ready.swap(queue_);
    }
    for (auto& work : ready) {
        work();
    }
    return static_cast<int>(ready.size());
}

bool ScriptedFacility::waitPosted(int count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(queueGuard_);
    // The total never drops when work is pumped: after two posts, pumped or not, a count of 3
    // waits for one more. Returns false on timeout.
    return queueChanged_.wait_for(lock, limit, [&] { return postedTotal_ >= count; });
}

// An id not seen before gets a default record, even from this const method, hence the mutable map.
std::string ScriptedFacility::getText(int id) const { return controls_[id].text; }

void ScriptedFacility::setText(int id, std::string_view text) {
    controls_[id].text = std::string(text);
    log_.push_back("text " + std::to_string(id) + " " + std::string(text));
}

void ScriptedFacility::enable(int id, bool enabled) {
    controls_[id].enabled = enabled;
    log_.push_back((enabled ? "enable " : "disable ") + std::to_string(id));
}

void ScriptedFacility::announceValue(int id) { log_.push_back("announce " + std::to_string(id)); }

bool ScriptedFacility::isChecked(int id) const { return controls_[id].checked; }

void ScriptedFacility::setChecked(int id, bool checked) { controls_[id].checked = checked; }

void ScriptedFacility::checkRadio(int first, int last, int id) {
    // Both ends are included; an `id` outside the range clears the whole group.
    for (int radio = first; radio <= last; ++radio) {
        controls_[radio].checked = radio == id;
    }
}

int ScriptedFacility::checkedRadio(int first, int last) const {
    for (int radio = first; radio <= last; ++radio) {
        if (controls_[radio].checked) {
            return radio;
        }
    }
    return 0;
}

void ScriptedFacility::addItem(int listId, std::string_view label, int value) {
    if (listId == idServices) {
        items_.push_back({std::string(label), value});
    }
}

std::optional<int> ScriptedFacility::selectedValue(int listId) const {
    if (listId != idServices || !selected_) {
        return std::nullopt;
    }
    // Items are only ever appended, so a stored index stays valid.
    return items_[*selected_].value;
}

void ScriptedFacility::showMessage(std::string_view text) {
    messages_.emplace_back(text);
    log_.push_back("message " + std::string(text));
}

void ScriptedFacility::endDialog(int result) { endResult_ = result; }

void ScriptedFacility::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> guard(queueGuard_);
        queue_.push_back(std::move(work));
        // Changed under the mutex that waitPosted holds while testing it, so no wake-up is lost.
        ++postedTotal_;
    }
    queueChanged_.notify_all();
}

}  // namespace porvanta::test
