# Node, discovery and gateway tests.
