// SPDX-License-Identifier: MIT
#include "dialog/gui_dialog.h"

#include <string>
#include <utility>

#include "dialog/dialog_ids.h"
#include "dialog/dialog_link.h"
#include "dialog/service_table.h"
#include "settings/field_words.h"
#include "settings/option.h"

namespace porvanta::dialog {

namespace {

constexpr const char* hostMissing = "Hostname/IP should not be empty in local mode";
constexpr const char* protocolMissing = "Port type(Tcp/Udp) should be set";
// The accepted range ends at 65535; the message has always said 65525. The
// console's own reason follows on a line of its own, with the word at fault.
constexpr const char* portOutOfRange = "Port should be between 1 and 65525";
constexpr const char* timeoutTooSmall = "timeout should be larger than 0 ";

// A pasted host often brings a blank or a line end along; no host name
// holds one, so the edges are trimmed rather than looked up as typed.
std::string trimmedHost(const std::string& text) {
    constexpr const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

enum class Event { Clicked, SelectionChanged };

struct Handler {
    Event event;
    int id;
    void (GuiDialog::*run)();
};

// Which control event runs which handler; cancel always means Close.
constexpr Handler handlers[] = {
    {Event::Clicked, idRemote, &GuiDialog::onRemoteToggled},
    {Event::Clicked, idTcp, &GuiDialog::onTcp},
    {Event::Clicked, idUdp, &GuiDialog::onUdp},
    {Event::Clicked, idClose, &GuiDialog::onClose},
    {Event::SelectionChanged, idServices, &GuiDialog::onServicePicked},
    {Event::Clicked, idTest, &GuiDialog::onTest},
};

void dispatch(GuiDialog& dialog, Event event, int id) {
    for (const auto& handler : handlers) {
        if (handler.event == event && handler.id == id) {
            (dialog.*handler.run)();
            return;
        }
    }
}

}  // namespace

GuiDialog::GuiDialog(DialogFacility& facility, ProbeHooks hooks)
    : facility_(facility),
      probe_(netprocess::create(std::move(hooks))),
      link_(std::make_shared<DialogLink>(facility)) {}

GuiDialog::~GuiDialog() {
    // However the dialog goes, a countdown still running must not reach it.
    link_->close();
}

int GuiDialog::DoModal() { return facility_.runModal(*this); }

void GuiDialog::DoDataExchange(Exchange direction) {
    if (direction == Exchange::ToControls) {
        facility_.setText(idHost, hostText_);
        facility_.setText(idPort, portText_);
        facility_.setText(idTimeout, timeoutText_);
        facility_.setChecked(idRemote, remoteValue_ != 0);
        return;
    }
    hostText_ = facility_.getText(idHost);
    portText_ = facility_.getText(idPort);
    timeoutText_ = facility_.getText(idTimeout);
    remoteValue_ = facility_.isChecked(idRemote) ? 1 : 0;
}

bool GuiDialog::OnInitDialog() {
    DoDataExchange(Exchange::ToControls);

    const bool remote = option::getRemote() == 1;
    facility_.setChecked(idRemote, remote);
    facility_.enable(idHost, !remote);

    if (option::getProtocol() == option::protocolTcp) {
        facility_.checkRadio(idTcp, idUdp, idTcp);
    } else if (option::getProtocol() == option::protocolUdp) {
        facility_.checkRadio(idTcp, idUdp, idUdp);
    }

    facility_.setText(idHost, option::getHost());
    facility_.setText(idPort, std::to_string(option::getPort()));
    facility_.setText(idTimeout, std::to_string(option::getTimeout()));

    for (const auto& service : serviceTable()) {
        facility_.addItem(idServices, service.label, service.value);
    }
    return true;
}

void GuiDialog::onClicked(int id) { dispatch(*this, Event::Clicked, id); }

void GuiDialog::onSelectionChanged(int id) { dispatch(*this, Event::SelectionChanged, id); }

void GuiDialog::onCancel() { onClose(); }

void GuiDialog::onRemoteToggled() {
    // Only the field follows the box; Test stores the remote setting.
    facility_.enable(idHost, !facility_.isChecked(idRemote));
}

void GuiDialog::onTcp() { option::setProtocol(option::protocolTcp); }

void GuiDialog::onUdp() { option::setProtocol(option::protocolUdp); }

void GuiDialog::onServicePicked() {
    const auto value = facility_.selectedValue(idServices);
    if (!value || *value == 0) {
        return;
    }
    const bool tcp = *value > 0;
    facility_.checkRadio(idTcp, idUdp, tcp ? idTcp : idUdp);
    option::setProtocol(tcp ? option::protocolTcp : option::protocolUdp);
    facility_.setText(idPort, std::to_string(tcp ? *value : -*value));
}

void GuiDialog::showMessage(const char* text) { facility_.showMessage(text); }

void GuiDialog::showMessage(const char* text, const std::string& reason) {
    facility_.showMessage(std::string(text) + "\n" + reason);
}

void GuiDialog::onTest() {
    // The probe object serves one attempt, so a dialog runs one test; the
    // button is disabled by then, this only guards a late Enter.
    if (testStarted_) {
        return;
    }
    DoDataExchange(Exchange::ToMembers);

    // Each check stores what it has accepted before the next one looks, so
    // a refused Test leaves the earlier values in the settings.
    if (remoteValue_ != 0) {
        option::setRemote(1);
    } else {
        option::setRemote(0);
        const std::string host = trimmedHost(hostText_);
        if (host.empty()) {
            showMessage(hostMissing);
            return;
        }
        option::setHost(host.c_str());
    }

    const int radio = facility_.checkedRadio(idTcp, idUdp);
    if (radio == idTcp) {
        option::setProtocol(option::protocolTcp);
    } else if (radio == idUdp) {
        option::setProtocol(option::protocolUdp);
    } else {
        showMessage(protocolMissing);
        return;
    }

    // Read as the command line reads its words, so a field never probes a
    // port or waits a time that the same text would not give there.
    const auto port = readPortWord(portText_);
    if (!port) {
        showMessage(portOutOfRange, portRefusal(radio == idTcp ? "tcp" : "udp", portText_));
        return;
    }
    option::setPort(*port);

    const auto timeout = readTimeoutWord(timeoutText_);
    if (!timeout) {
        showMessage(timeoutTooSmall, timeoutRefusal(timeoutText_));
        return;
    }
    option::setTimeout(*timeout);

    testStarted_ = true;
    // A thread that cannot be created leaves no countdown and no result;
    // the inputs are locked all the same and only Close is left.
    platform::startThread([link = link_, probe = probe_] { countdownThread(link, probe); },
                          countdown_);
    lockInputs();
}

void GuiDialog::lockInputs() {
    for (const int id : {idTest, idRemote, idHost, idPort, idTimeout, idTcp, idUdp, idServices}) {
        facility_.enable(id, false);
    }
}

void GuiDialog::countdownThread(std::shared_ptr<DialogLink> link,
                                std::shared_ptr<netprocess> probe) {
    const int code = probe->waitResult([&link](int secondsLeft) {
        link->post([text = std::to_string(secondsLeft)](DialogFacility& facility) {
            facility.setText(idTimeout, text);
            facility.announceValue(idTimeout);
        });
    });
    link->post([text = std::string(resultText(code))](DialogFacility& facility) {
        facility.showMessage(text);
    });
}

void GuiDialog::onClose() {
    // First of all: from here on the countdown thread must leave the
    // controls alone, since they are about to be destroyed.
    link_->close();
    countdown_.release();
    probe_->stop();
    facility_.endDialog(resultCancel);
}

}  // namespace porvanta::dialog
