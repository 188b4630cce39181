package tech.ombrasil;

/** The ombrasil library could not be loaded, or gave no usable reply. */
public class OmbrasilException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public OmbrasilException(String message) {
        super(message);
    }
}
