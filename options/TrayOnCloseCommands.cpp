/*
 * Passes closed recording files on to the commands and gathers their failures. Report prints each
 * failure but only notes the first; Poll shows it afterwards, so no message box opens from within
 * the callback.
 */
#include "options/TrayOnCloseCommands.h"

#include <cstdio>
#include <utility>

#include "core/Messages.h"
#include "files/RecordingFiles.h"
#include "platform/ConsoleText.h"
#include "platform/FailureReason.h"

TrayOnCloseCommands::TrayOnCloseCommands(const OnCloseOptions& options)
    : commands(*options.program, options.timeLimit,
        [this](const std::string& path, const std::string& what) { Report(path, what); })
{
    SetClosedFileListener([this](const std::string& path) { commands.Add(path); });
}

TrayOnCloseCommands::~TrayOnCloseCommands()
{
    // The listener goes first: it holds this, and no file may be added once Finish has begun.
    SetClosedFileListener(nullptr);
    commands.Finish(TRAY_COMMANDS_WAIT_AT_END);
}

void TrayOnCloseCommands::Poll()
{
    commands.Poll();
    if (warningShown || firstFailure.empty())
        return;
    // Set before the box opens: its nested loop polls again.
    warningShown = true;
    NoteFailureReason(std::exchange(firstFailure, {}));
    ShowMessage(Message::OnCloseCommand);
}

void TrayOnCloseCommands::Report(const std::string& path, const std::string& what)
{
    PrintText(stderr, "vosgrave: --on-close: %s: %s\n", path.c_str(), what.c_str());
    // Later failures must not replace the noted one before Poll shows it.
    if (!warningShown && firstFailure.empty())
        firstFailure = path + ": " + what;
}
