#include <QApplication>
#include <QString>

#include "dialog/dialog_module.h"
#include "dialog/gui_dialog.h"
#include "dialog/qt/qt_facility.h"
#include "settings/option.h"

namespace {

// The program's only output is its result, its usage text and its start-up
// error; the toolkit's notes about its environment would only add noise.
// Fatal messages still end the process as the toolkit intends.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        qt_message_output(type, context, text);
    }
}

}  // namespace

// The module keeps its own copy of the settings, filled from the request:
// the program's copy lives behind its own static runtime and is out of reach.
extern "C" __attribute__((visibility("default"))) int porvanta_dialog_run(
    const porvanta_dialog_request* request) {
    using namespace porvanta;
    if (request == nullptr || request->size < sizeof(porvanta_dialog_request)) {
        return -1;
    }
    option::setHost(request->host);
    option::setProtocol(request->protocol);
    option::setPort(request->port);
    option::setTimeout(request->timeout);
    option::setRemote(request->remote);
    option::setDialog(1);

    const char* name = request->program_name != nullptr ? request->program_name : "porvanta";
    QByteArray programName(name);
    int argc = 1;
    char* argv[] = {programName.data(), nullptr};
    qInstallMessageHandler(quietMessages);
    QApplication application(argc, argv);

    dialog::QtFacility facility(QString::fromLocal8Bit(name));
    dialog::GuiDialog testDialog(facility);
    testDialog.DoModal();
    return 0;
}
