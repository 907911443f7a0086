// Visibility of the host stand-in's classes. The host library exports them so that a
// module built with hidden visibility can still refer to them; the module's references
// are resolved against the host process when the module is loaded.
#ifndef LSG_HOSTAPI_H
#define LSG_HOSTAPI_H

#define LSG_HOST_API __attribute__((visibility("default")))

#endif
