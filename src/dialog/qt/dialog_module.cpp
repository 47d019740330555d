// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QString>

#include "dialog/dialog_module.h"
#include "dialog/gui_dialog.h"
#include "dialog/qt/program_icon.h"
#include "dialog/qt/qt_facility.h"
#include "settings/option.h"
#include "settings/reason.h"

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

// Looks where Qt looks for a platform plugin (QT_QPA_PLATFORM_PLUGIN_PATH,
// QT_PLUGIN_PATH, then Qt's own plugin folder) and loads the one that
// serves the platform. Runs before any QApplication exists, so a missing
// plugin is reported instead of Qt ending the process over it.
extern "C" __attribute__((visibility("default"))) int porvanta_dialog_plugin_loads(
    const char* platform) {
    if (platform == nullptr) {
        return 0;
    }
    const QString wanted = QString::fromUtf8(platform);
    QStringList folders;
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty()) {
        folders << own;
    }
    for (const QString& path : QCoreApplication::libraryPaths()) {
        folders << path + QStringLiteral("/platforms");
    }
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList(QDir::Files)) {
            QPluginLoader plugin(dir.filePath(file));
            const QJsonArray keys = plugin.metaData().value(QStringLiteral("MetaData")).toObject()
                                        .value(QStringLiteral("Keys")).toArray();
            if (keys.contains(wanted) && plugin.load()) {
                return 1;
            }
        }
    }
    return 0;
}

// The module keeps its own copy of the settings, filled from the request:
// the program's copy lives behind its own static runtime and is out of reach.
extern "C" __attribute__((visibility("default"))) int porvanta_dialog_run(
    const porvanta_dialog_request* request) {
    using namespace porvanta;
    if (request == nullptr || request->size < sizeof(porvanta_dialog_request)) {
        sayReason(Reason::DialogModuleMismatch);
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
    // Docks and task bars tie the window to the desktop entry: on Wayland by
    // the app id, the entry's own name; on X by the window's class, which Qt
    // takes from the application name and the entry names as StartupWMClass.
    // Set here, the class does not follow the program file's name.
    QCoreApplication::setApplicationName(QStringLiteral("porvanta"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.porvanta.Porvanta"));
    QApplication application(argc, argv);

    dialog::QtFacility facility(QString::fromLocal8Bit(name));
    dialog::setProgramIconOnceDrawn(facility.window());
    dialog::GuiDialog testDialog(facility);
    testDialog.DoModal();
    return 0;
}
