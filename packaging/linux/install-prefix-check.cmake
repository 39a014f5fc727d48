# Install-time check, before anything is copied: the desktop entry names the installed program by its
# full path, and some paths cannot be written there in a form that desktops will load.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
  get_filename_component(prefix "${prefix}" ABSOLUTE)
endif()

# Entry values hold no control characters; a line break would also end the entry's line.
string(ASCII 1 first_control)
string(ASCII 31 last_control)
string(ASCII 127 delete)
if(prefix MATCHES "[${first_control}-${last_control}${delete}]")
  message(FATAL_ERROR "cannot install under a path that holds a control character such as a line break or a tab "
                      "(a desktop entry cannot name the program there): ${prefix}")
endif()
# An entry writes % as %%, and GLib looks for the program under the path so written: it never finds it
# and leaves the entry out.
if(prefix MATCHES "%")
  message(FATAL_ERROR "cannot install under a path that holds % (a desktop entry cannot name the program "
                      "there): ${prefix}")
endif()
