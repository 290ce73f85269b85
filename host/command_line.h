// The qelfx command line, read into what qelfx is to do. Reading it runs nothing: no
// plug-in is loaded, no program started and no environment changed (the folders named for
// list and gallery are checked to be readable, and the gallery's output not to be a folder).
#pragma once

#include <string>
#include <vector>

#include "host/gallery.h"
#include "host/play.h"
#include "host/render.h"

namespace qelfx {

struct CommandLine {
  // kNone: no words at all (qelfx shows its help on standard error, as a usage error).
  enum class Command { kNone, kHelp, kVersion, kList, kInfo, kRender, kGallery, kPlay };
  Command command = Command::kNone;
  std::string helpTopic;          // kHelp: the command whose help is asked for, "" for qelfx's
  std::vector<std::string> dirs;  // list: the folders given
  std::string plugin;             // info, render and play: the PLUGIN as given
  RenderJob render;               // render: everything but the plug-in's path
  GalleryJob gallery;             // gallery: dirs as given (empty: the default folders)
  PlayJob play;                   // play: everything but the plug-in's path
  long threads = 0;               // --threads, 0 when not given
};

// `args` are the words after the program name. Throws a HostError (with the usage status
// for a command line that cannot be carried out as written) whose text is one line: what
// the user wrote appears in it through shownText().
CommandLine parseCommandLine(const std::vector<std::string>& args);

// Whether `word` names one of qelfx's commands (list, info, render, gallery, play).
bool isCommand(const std::string& word);

// Where the usage of the command line `args` is shown: "qelfx render --help" for a
// command, else "qelfx --help".
std::string helpCommand(const std::vector<std::string>& args);

}  // namespace qelfx
