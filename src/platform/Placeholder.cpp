namespace yx::platform { int placeholder() { return 0; } }
