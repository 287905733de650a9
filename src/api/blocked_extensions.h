/*
 * A compile-time table of file name extensions, written without the leading dot, that code
 * checking a path can search. It holds data only: taking the extension from the path and ignoring
 * case are left to the code that reads it.
 */
#pragma once
// The file types the agent refuses to open for editing: executables,
// scripts, installers, archives and web pages that a desktop application
// would run rather than edit. Compared without regard to case.

#include <array>
#include <string_view>

namespace tandril::validation_const {

// The size is written out and must follow the list: with one entry too many the code does not
// compile, while with one too few the array ends in an empty string_view, which would equal the
// extension of a file that has none. `tarZ` has a capital letter, so lower-casing only the file's
// extension would miss it; both sides need folding.
inline constexpr std::array<std::string_view, 156> BLOCKED_EXTENSIONS = {
    "7z",   "a",        "ace",   "action",  "afa",      "alz",    "apk",   "app",     "application",
    "ar",   "arj",      "b1",    "ba",      "bat",      "bh",     "bin",   "bz2",     "cab",
    "cfs",  "cmd",      "com",   "command", "cpio",     "cpl",    "cpt",   "csh",     "dar",
    "dd",   "dgc",      "dhtml", "dmg",     "ear",      "ecc",    "exe",   "gadget",  "gz",
    "hki",  "hta",      "htm",   "html",    "ice",      "inf",    "inf1",  "ins",     "inx",
    "ipa",  "iso",      "isu",   "jar",     "job",      "js",     "jse",   "kgb",     "ksh",
    "lha",  "lnk",      "lz",    "lzh",     "lzma",     "lzo",    "mar",   "msc",     "msh",
    "msh1", "msh1xml",  "msh2",  "msh2xml", "mshxml",   "msi",    "msp",   "mst",     "osx",
    "out",  "paf",      "paq6",  "paq7",    "paq8",     "par",    "par2",  "partimg", "pea",
    "php",  "pif",      "pim",   "pit",     "pkg",      "pl",     "prg",   "ps1",     "ps1xml",
    "ps2",  "ps2xml",   "psc1",  "psc2",    "psm1",     "py",     "qda",   "rar",     "rb",
    "reg",  "rev",      "rgs",   "rk",      "run",      "rz",     "s7z",   "scf",     "scr",
    "sct",  "sea",      "sen",   "sfark",   "sh",       "shar",   "shb",   "shs",     "shtml",
    "sit",  "sitx",     "sqx",   "swf",     "tar",      "tarbz2", "targz", "tarlzma", "tarZ",
    "tbz2", "tgz",      "tlz",   "u3p",     "uca",      "uha",    "url",   "vb",      "vbe",
    "vbs",  "vbscript", "war",   "wim",     "workflow", "ws",     "wsc",   "wsf",     "wsh",
    "xar",  "xhtml",    "xp3",   "xz",      "yz1",      "z",      "zip",   "zipx",    "zoo",
    "zpaq", "zt",       "zz",
};

}  // namespace tandril::validation_const
