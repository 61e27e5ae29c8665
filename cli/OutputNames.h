#pragma once
// Names of the files the batch commands write next to their inputs, and the one line each written file
// gets on standard output.

#include <string>
#include <string_view>

// The path with the suffix put before the extension of its file-name part: "/d/IM1.dcm" and "_jp" give
// "/d/IM1_jp.dcm"; without an extension (a leading dot does not count) the suffix goes at the end.
std::string AddNameSuffix(std::string_view path, std::string_view suffix);

// The mark of an output name's try k when another input of the run took the names of the tries before
// it: empty for 1, " (k)" from 2 on.
std::string NameNumber(unsigned k);

// The folder of the file and its file name with every "." made "_": the base of the pictures and the
// header text a file is exported to, so that "IM1.dcm" and "IM1" never share one.
std::string DotlessOutputBase(const std::string& path);

// "The file " + the input path as collected + the command's ending (which carries its "\r\n").
void PrintFileLine(std::string_view inputPath, std::string_view ending);
