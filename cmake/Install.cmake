# Installation and packaging: filled in separately.
