# The fuzz targets: one line each, the target's own file (<name>.cpp beside this list) and the
# library's pure sources it exercises. Seeds go in corpus/<name>/, inputs that once failed in
# regressions/<name>/; tools/test replays both, tools/fuzz explores from them.
mxpal_fuzz_target(dropbox_account src/filesystem/providers/dropbox_json.cpp LIBS jsoncpp)
mxpal_fuzz_target(translated_text src/filesystem/providers/rules.cpp)
mxpal_fuzz_target(client_values src/filesystem/providers/rules.cpp)
mxpal_fuzz_target(path_rules src/filesystem/path_rules.cpp)
mxpal_fuzz_target(utf_helpers src/locale/utf16_helpers.cpp src/filesystem/providers/rules.cpp)
mxpal_fuzz_target(property_tree_json src/utilities/property_tree_text.cpp)
mxpal_fuzz_target(module_image src/modules/image_rules.cpp)
mxpal_fuzz_target(font_names src/fonts/sfnt_names.cpp)
