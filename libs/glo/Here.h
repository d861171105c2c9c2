#pragma once
// The raise-site arguments every exception constructor takes first: the source file
// (a static string that lives for the whole run) and the line.
#define GLO_HERE __FILE__, __LINE__
