# cmake -DREADME=<README.md> -DEXAMPLE=<QuickStart.java> -P check_readme_example.cmake
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(FIND "${readme}" "```java\n${example}```" at)
if(at LESS 0)
  message(FATAL_ERROR "README.md does not show ${EXAMPLE} verbatim in a java block")
endif()
