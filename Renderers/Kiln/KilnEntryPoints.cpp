// Entry points: replaced by the real implementation.
