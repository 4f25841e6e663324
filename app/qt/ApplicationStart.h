// app/qt/ApplicationStart.h - the application object, and what a Wayland-only
// desktop needs of the toolkit before it can show a window.
#pragma once

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

// Makes the application object from argc and argv, which must outlive it; the
// toolkit chooses its platform as always. On a Wayland-only desktop
// (WAYLAND_DISPLAY set, no DISPLAY) where neither QT_QPA_PLATFORM nor a
// -platform among toolkitArguments names the platform, a toolkit that can
// start no platform there ends the program with status 1 (the recorder could
// not start) and one line on stderr that says why (no Wayland plugin: install
// qt6-wayland; or no compositor to be reached), where it would abort with a
// page of its own; its messages of the start are held back until it has
// started, and passed on once it has. Anywhere else a failed start stays the
// toolkit's own.
[[nodiscard]] std::unique_ptr<QApplication> StartApplication(
    int& argc, char** argv, const std::vector<std::string>& toolkitArguments);
