module brenlo.local/common

go 1.19
