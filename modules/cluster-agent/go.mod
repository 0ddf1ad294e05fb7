module brenlo.local/cluster-agent

go 1.19

require brenlo.local/common v0.0.0

// The build tree on the node is <tree>/common (the shared library) and <tree>/m
// (this module, whose main package sits at its root); nothing is fetched.
replace brenlo.local/common => ../common
