/* The shared library's code all lives in the core archive, linked in whole;
   a target needs at least one source of its own. */
typedef int ombrasil_exports_anchor;
