// Frame store: replaced by the real implementation.
