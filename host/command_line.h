// The qelfx command line, read into what each command is to do. Reading it runs nothing:
// no plug-in is loaded and no program started (the folders named for list and gallery are
// checked to be readable).
#pragma once

#include <string>
#include <vector>

#include "host/gallery.h"
#include "host/render.h"

namespace qelfx {

extern const char kUsage[];

struct CommandLine {
  enum class Command { kHelp, kList, kInfo, kRender, kGallery };
  Command command = Command::kHelp;
  std::vector<std::string> dirs;  // list: the folders given
  std::string plugin;             // info and render: the PLUGIN as given
  RenderJob render;               // render: everything but the resolved plug-in path
  GalleryJob gallery;
  long threads = 0;  // --threads, 0 when not given
};

// `args` are the words after the program name. Throws a HostError (a usage error for a
// command line that cannot be carried out as written) whose text is one line.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace qelfx
