// SPDX-License-Identifier: MIT
#pragma once

/* The boundary between the program and its loadable dialog module. The
 * program carries its own static C++ runtime and the module the shared one
 * that the toolkit needs, so nothing but plain C data crosses here. */

#ifdef __cplusplus
extern "C" {
#endif

struct porvanta_dialog_request {
    unsigned size; /* sizeof(struct porvanta_dialog_request) as the caller knew it */
    const char* program_name; /* message box titles: file name, no directory or extension */
    const char* host;
    int protocol;
    int port;
    int timeout;
    int remote;
};

/* Runs the dialog from these settings until it is closed. Returns 0 after
 * the dialog, -1 when it could not be shown, having said why on standard
 * error. */
typedef int (*porvanta_dialog_entry)(const struct porvanta_dialog_request* request);

#define PORVANTA_DIALOG_ENTRY_NAME "porvanta_dialog_run"

/* 1 when the toolkit's plugin for that platform ("wayland", "xcb", ...)
 * is found where the toolkit looks for it and loads, else 0. */
typedef int (*porvanta_dialog_plugin_check)(const char* platform);

#define PORVANTA_DIALOG_PLUGIN_CHECK_NAME "porvanta_dialog_plugin_loads"

#ifdef __cplusplus
}
#endif
