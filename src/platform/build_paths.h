#pragma once
// Absolute paths this build knows when it compiles: programs it built next to the one using them, fixture folders.
// CMake's ulvo_build_paths() defines, for a target, a name such as ULVO_DECODE_PATH as the matching array below (its
// name in lower case) and writes a small file holding that array. Code tests `#ifdef ULVO_DECODE_PATH` and uses the
// name as a C string. Only that small file carries the path, so the compiler cache reuses every other object in a
// checkout in another folder.

extern const char ulvo_jack_host_build_path[];
extern const char ulvo_plugin_probe_build_path[];
extern const char ulvo_source_dir[];
extern const char ulvo_test_vst_dir[];
extern const char ulvo_test_gain_plugin[];
extern const char ulvo_test_shell_plugin[];
extern const char ulvo_binary[];
extern const char ulvo_decode_path[];
extern const char ulvo_play_path[];
extern const char ulvo_record_path[];
extern const char ulvo_meter_path[];
extern const char ulvo_frames_path[];
extern const char ulvo_crash_child[];
extern const char ulvo_shell_child[];
extern const char ulvo_drop_target_child[];
extern const char ulvo_vc1_tables_json[];
extern const char ulvo_vc1_switch_child[];
extern const char velloq_binary[];
extern const char ulvo_thread_count_shim[];
extern const char ulvo_test_cycle_hook[];
