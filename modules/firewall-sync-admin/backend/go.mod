module brenlo.local/fwadmin

go 1.19

require brenlo.local/common v0.0.0

// The build tree on the node is <tree>/common (the shared library) and <tree>/m
// (this module), so the library is two levels up from here; nothing is fetched.
replace brenlo.local/common => ../../common
