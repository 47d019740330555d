// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "dialog/dialog_facility.h"
#include "platform/process/thread.h"
#include "probe/netprocess.h"

namespace porvanta::dialog {

class DialogLink;

// The test dialog's behaviour, written against DialogFacility so that every
// toolkit shows the same dialog: filled from the settings, a service list
// that picks protocol and port, input checks, one test per dialog with a
// countdown, and Close.
class GuiDialog : public DialogEvents {
public:
    // hooks script the probe object's worker and clock in tests.
    explicit GuiDialog(DialogFacility& facility, ProbeHooks hooks = {});
    ~GuiDialog() override;

    GuiDialog(const GuiDialog&) = delete;
    GuiDialog& operator=(const GuiDialog&) = delete;

    // Runs the dialog until it ends; returns the facility's result.
    int DoModal();

    bool OnInitDialog() override;
    void onClicked(int id) override;
    void onSelectionChanged(int id) override;
    void onCancel() override;

    void onRemoteToggled();
    void onTcp();
    void onUdp();
    void onServicePicked();
    void onTest();
    void onClose();

    // The probe object of this dialog's one test; it outlives the dialog.
    std::shared_ptr<netprocess> probe() const { return probe_; }

private:
    enum class Exchange { ToControls, ToMembers };
    void DoDataExchange(Exchange direction);
    void showMessage(const char* text);
    // The dialog's fixed complaint, then the console's reason for the same word.
    void showMessage(const char* text, const std::string& reason);
    void lockInputs();

    // Owns nothing of the dialog: it reaches the controls only through the
    // link, which goes quiet once Close has begun.
    static void countdownThread(std::shared_ptr<DialogLink> link,
                                std::shared_ptr<netprocess> probe);

    DialogFacility& facility_;
    std::string hostText_;
    std::string portText_;
    std::string timeoutText_;
    int remoteValue_ = 0;
    platform::ThreadHandle countdown_;
    bool testStarted_ = false;
    std::shared_ptr<netprocess> probe_;
    std::shared_ptr<DialogLink> link_;
};

}  // namespace porvanta::dialog
