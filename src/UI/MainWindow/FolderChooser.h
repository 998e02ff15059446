#pragma once

class AppModel;

// The two folder operations that go through the folder chooser. They belong to the model (its
// chooser, its checks, its alerts); the views reach them only through here, so wiring them is one
// line each in FolderChooser.cpp.
namespace FolderChooser {

// "Choose Folder…": lets the person choose a folder and watches it.
void addFolder(AppModel &model);
// "Change…": points the selected entry at another folder (with none selected, adds one).
void changeSelectedFolder(AppModel &model);

} // namespace FolderChooser
