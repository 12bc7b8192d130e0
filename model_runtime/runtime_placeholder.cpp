// Keeps the model runtime library non-empty while its sources are still being
// written on other branches; delete this file once they are merged.
