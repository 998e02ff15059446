#pragma once

class AppModel;
class WatchedFolder;

// Where the main window asks the model to add a folder with the chooser and to stop watching one
// (after its confirmation). Both start the model's work and return at once.
namespace FolderCommands {

void addWithChooser(AppModel &model);
void remove(AppModel &model, WatchedFolder &folder);

} // namespace FolderCommands
