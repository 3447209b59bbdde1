/// \file
/// A header the reference check must refuse: one public name lacks its contract line.
#pragma once

/// Opens HKCU\Software\<product> and reads "C:\drw"; the text needs no doxygen escapes.
int documentedCall();
int undocumentedCall();
