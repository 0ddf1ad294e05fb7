module brenlo.local/main-admin

go 1.19

require brenlo.local/common v0.0.0

// On the node the build tree holds the shared library as "common" two levels up
// (<tree>/common beside <tree>/m/backend); nothing is fetched from a network.
replace brenlo.local/common => ../../common
