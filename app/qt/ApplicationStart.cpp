/*
 * Creates the QApplication and, on a desktop with a Wayland display but no X display, turns a
 * failed platform start into one line on stderr and exit status 1. StartApplication keeps
 * HoldStartMessage installed just while the constructor runs. Ordinary messages collect in
 * heldMessages and go to the earlier handler, in order, once construction returns; a fatal one
 * ends the process there, after a search of the plugin folders has settled which reason to print.
 */
#include "app/qt/ApplicationStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/ConsoleText.h"

namespace {

// The recorder could not start.
constexpr int EXIT_CANNOT_START = 1;

bool IsSet(const char* name)
{
    // A variable set to an empty string counts as not set, so an empty DISPLAY still leaves a
    // Wayland-only desktop.
    const char* value = std::getenv(name);
    return value && value[0] != '\0';
}

bool NamesPlatform(const std::vector<std::string>& toolkitArguments)
{
    for (const std::string& argument : toolkitArguments) {
        // "-platform=xcb" is cut to "-platform", while "-platformtheme" stays whole and does not
        // match. Without a '=' find returns npos and substr keeps the whole argument.
        const std::string_view name = std::string_view(argument).substr(0, argument.find('='));
        if (name == "-platform" || name == "--platform")
            return true;
    }
    return false;
}

// Whether a platform plugin whose key is "wayland" lies where the toolkit
// looks for one: the folder of QT_QPA_PLATFORM_PLUGIN_PATH, and platforms/ in
// each of its library paths (its own, QT_PLUGIN_PATH's, a qt.conf's).
bool WaylandPluginInstalled()
{
    QStringList folders = QCoreApplication::libraryPaths();
    for (QString& folder : folders)
        folder += QStringLiteral("/platforms");
    // This variable names the plugin folder itself, so it joins the list after the loop and gets
    // no /platforms.
    if (const QString folder = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !folder.isEmpty())
        folders.prepend(folder);
    for (const QString& folder : folders) {
        const QDir directory(folder);
        for (const QString& file : directory.entryList(QDir::Files)) {
            // metaData() reads the JSON without loading the library; a file that is no plugin
            // yields an empty object, hence no keys.
            const QJsonObject metaData = QPluginLoader(directory.filePath(file)).metaData();
            const QJsonArray keys = metaData.value(QStringLiteral("MetaData"))
                                        .toObject()
                                        .value(QStringLiteral("Keys"))
                                        .toArray();
            for (const QJsonValue& key : keys) {
                if (key.toString().compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0)
                    return true;
            }
        }
    }
    return false;
}

// One message of the toolkit's start, kept to be passed on once it has started.
struct HeldMessage {
    QtMsgType type;
    // Copies, since the context's pointers need not outlive the handler call.
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
QList<HeldMessage> heldMessages;

void PassOn(const HeldMessage& message)
{
    const QMessageLogContext context(
        message.file.constData(), message.line, message.function.constData(), message.category.constData());
    previousHandler(message.type, context, message.text);
}

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        heldMessages.append({ type, context.file, context.line, context.function, context.category, text });
        return;
    }
    // The toolkit found no platform it could start: it would abort next.
    if (!WaylandPluginInstalled()) {
        PrintText(stderr,
            "vosgrave: this Wayland desktop needs Qt's Wayland platform plugin: install qt6-wayland\n");
    } else {
        PrintText(stderr,
            "vosgrave: cannot connect to the Wayland display \"%s\", and there is no X display\n",
            std::getenv("WAYLAND_DISPLAY"));
    }
    // _Exit flushes no stream and runs no exit handlers or destructors, so stderr is flushed by
    // hand.
    std::fflush(stderr);
    std::_Exit(EXIT_CANNOT_START);
}

}

std::unique_ptr<QApplication> StartApplication(
    int& argc, char** argv, const std::vector<std::string>& toolkitArguments)
{
    const bool waylandOnly = IsSet("WAYLAND_DISPLAY") && !IsSet("DISPLAY");
    if (!waylandOnly || IsSet("QT_QPA_PLATFORM") || NamesPlatform(toolkitArguments))
        return std::make_unique<QApplication>(argc, argv);

    previousHandler = qInstallMessageHandler(HoldStartMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    // Restored before the held messages go out, so whatever is logged from here on takes the
    // normal route.
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& message : heldMessages)
        PassOn(message);
    heldMessages.clear();
    return application;
}
