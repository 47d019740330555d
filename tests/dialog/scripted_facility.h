// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dialog/dialog_facility.h"

namespace porvanta::test {

// An in-memory dialog: controls are plain records, user actions are method
// calls, and work posted from other threads waits in a queue until the test
// pumps it on its own thread, which plays the dialog's thread.
class ScriptedFacility : public dialog::DialogFacility {
public:
    struct Control {
        std::string text;
        bool enabled = true;
        bool checked = false;
    };
    struct Item {
        std::string label;
        int value;
    };

    // Opens the dialog the way runModal does, without a modal loop.
    void open(dialog::DialogEvents& events);

    // What a user does.
    void type(int id, const std::string& text);
    void click(int id);  // a disabled control ignores it, as on screen
    void pick(const std::string& label);
    void cancel();

    // Runs the posted work queued so far; returns how many ran.
    int pump();
    // Waits until `count` pieces of work have been posted in all.
    bool waitPosted(int count, std::chrono::milliseconds limit);

    Control& control(int id) { return controls_[id]; }
    const std::vector<Item>& items() const { return items_; }
    const std::vector<std::string>& messages() const { return messages_; }
    // Operations in the order the dialog made them: "disable 1000", ...
    const std::vector<std::string>& log() const { return log_; }
    std::optional<int> endResult() const { return endResult_; }
    bool modalRan() const { return modalRan_; }

    int runModal(dialog::DialogEvents& events) override;
    std::string getText(int id) const override;
    void setText(int id, std::string_view text) override;
    void enable(int id, bool enabled) override;
    void announceValue(int id) override;
    bool isChecked(int id) const override;
    void setChecked(int id, bool checked) override;
    void checkRadio(int first, int last, int id) override;
    int checkedRadio(int first, int last) const override;
    void addItem(int listId, std::string_view label, int value) override;
    std::optional<int> selectedValue(int listId) const override;
    void showMessage(std::string_view text) override;
    void endDialog(int result) override;
    void post(std::function<void()> work) override;

private:
    dialog::DialogEvents* events_ = nullptr;
    mutable std::map<int, Control> controls_;
    std::vector<Item> items_;
    std::optional<std::size_t> selected_;
    std::vector<std::string> messages_;
    std::vector<std::string> log_;
    std::optional<int> endResult_;
    bool modalRan_ = false;

    std::mutex queueGuard_;
    std::condition_variable queueChanged_;
    std::deque<std::function<void()>> queue_;
    int postedTotal_ = 0;
};

}  // namespace porvanta::test
